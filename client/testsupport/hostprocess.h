#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

// A program of the host that a test starts, reads the output of and ends: a child process on
// Linux; for the Windows tests under wine, which can do none of this with a host program, a
// child of the host's peer launcher (hostpeers.js, the CTest fixture "host_peers").
class HostProcess {
  public:
    enum class Errors { Forwarded, Dropped };

    explicit HostProcess(Errors errors = Errors::Forwarded);
    ~HostProcess();  // kills it
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Starts it; false, with the reason in error(), when it does not start.
    bool start(const QString& program, const QStringList& args);
    // The next line of its standard output, without the line end; empty when none came in time
    // or it has ended.
    QByteArray readLine(std::chrono::milliseconds timeout);
    bool isRunning();
    // Waits until it has ended by itself; false when it still runs after the timeout.
    bool waitForFinished(std::chrono::milliseconds timeout);
    // Kills it (SIGKILL, as a crash would) and waits until it has ended.
    void kill();
    QString error() const { return m_error; }

  private:
    class Channel;
    std::unique_ptr<Channel> m_channel;
    Errors m_errors;
    QString m_error;
};
