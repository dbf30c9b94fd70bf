#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include "app/terminationsignals.h"

class AppContext;
class ClientServices;
class CommandLine;
class PollResult;

// TARVOSync --headless: the run's services without any window, for a file server or a render
// node without a desktop. It polls with the stored key (or the key file's), the downloaders start
// by the same rules as with windows (auto-download, a plugin's download block) into the default
// download folders, the bridge serves the plugins, and everything is logged to the same log.
// The update document is read at start and every few hours: a new version is logged once, with
// where to download it, and nothing is installed. The run ends on SIGTERM or SIGINT; the
// services then stop their downloaders as they go.
class HeadlessRun final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HeadlessRun)

  public:
    // The exit code when the run cannot do its work without the user: no key, a key file that
    // others may read, a key the farm refuses.
    static constexpr int kNeedsTheUser = 2;

    HeadlessRun(AppContext& context, ClientServices& services, QObject* parent = nullptr);
    ~HeadlessRun() override;

    // Polls with the key and runs the event loop; the exit code once the run is over.
    int exec();

  private:
    void onPollResult(const PollResult& result);
    void onTerminationRequested(const QString& name);
    // Ends the run: the message goes to the log and to stderr.
    void stop(const QString& message, int exitCode);

    AppContext& m_context;
    ClientServices& m_services;
    TerminationSignals m_termination;
    QTimer m_updateTimer;
};

// The whole headless program after the log is open: key file, application context, services,
// then the run. The exit code.
int runHeadless(int& argc, char** argv, const CommandLine& command);
