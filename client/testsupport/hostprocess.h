#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

// A program of the host that a test starts, reads the output of and ends: a child process on
// Linux; for the Windows tests under wine, which can do none of this with a host program, a
// child of the host's peer launcher (hostpeers.js, the CTest fixture "host_peers").
//
// Its output comes in while the test's event loop runs, or while one of the waiting calls below
// (readLine, waitForFinished, kill) waits: a test that serves the program from its own event
// loop polls isRunning() from that loop.
class HostProcess {
  public:
    // Where its standard error goes: to the test's own, nowhere, or kept for readAllErrors().
    enum class Errors { Forwarded, Dropped, Kept };

    explicit HostProcess(Errors errors = Errors::Forwarded);
    ~HostProcess();  // kills it
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Starts it; false, with the reason in error(), when it does not start.
    bool start(const QString& program, const QStringList& args);
    // The next line of its standard output, without the line end; empty when none came in time
    // or it has ended.
    QByteArray readLine(std::chrono::milliseconds timeout);
    // Its standard output that came in and was not read yet; does not wait.
    QByteArray readAll();
    // Its standard error that came in and was not read yet (Errors::Kept); does not wait.
    QByteArray readAllErrors();
    bool isRunning();
    // Waits until it has ended; false when it still runs after the timeout.
    bool waitForFinished(std::chrono::milliseconds timeout);
    // Its exit code once it has ended by itself or on terminate(); -1 while it runs, and when it
    // crashed, was killed by a signal or did not start.
    int exitCode() const;
    // Asks it to end (SIGTERM) and returns: waitForFinished() sees it end.
    void terminate();
    // Kills it (SIGKILL, as a crash would) and waits until it has ended.
    void kill();
    QString error() const { return m_error; }

  private:
    class Channel;
    std::unique_ptr<Channel> m_channel;
    Errors m_errors;
    QString m_error;
};
