#pragma once

#include <QObject>
#include <QString>

#include <memory>

// Turns the system's requests to end the process into a signal on the event loop's thread:
// SIGTERM, SIGINT and SIGHUP on Linux and macOS (the desktop session ending, `systemctl --user
// stop`, Ctrl+C in a terminal, the terminal closed), Ctrl+C and Ctrl+Break in a Windows console.
// Whoever connects to it ends the event loop, so the services stop in their destructors as on any
// other quit; left alone, those requests would end the process on the spot and leave its
// downloaders running.
//
// One watcher per process: the system delivers these requests to the process, not to an
// object.
class TerminationSignals final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TerminationSignals)

  public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

  signals:
    // name: the request as the log should name it ("SIGTERM", "Ctrl+C").
    void terminationRequested(const QString& name);

  private:
    class Watch;  // the platform's part
    std::unique_ptr<Watch> m_watch;
};
