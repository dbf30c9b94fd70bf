#pragma once

#include <QString>
#include <QStringList>

// Starts programs that outlive the client (the updater) and ends the client. The run's services
// hold one (the system's unless told otherwise); tests hand in one that records the requests, so
// that nothing is started and the test process lives on.
class ProcessLauncher {
  public:
    virtual ~ProcessLauncher() = default;

    // Starts the program with its arguments as an independent process, never through a shell,
    // and never waits for it. On failure returns false and, when error is given, says why.
    virtual bool startDetached(const QString& program, const QStringList& arguments,
                               QString* error = nullptr) = 0;
    // Ends the client through its event loop: the loop returns the code once the current event
    // has been handled, and everything the run built is then destroyed in order (the
    // downloaders, the uploads' threads, the windows).
    virtual void quit(int code) = 0;
};

// QProcess and the application's event loop.
class SystemProcessLauncher final : public ProcessLauncher {
  public:
    bool startDetached(const QString& program, const QStringList& arguments,
                       QString* error = nullptr) override;
    void quit(int code) override;
};
