#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <array>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

#include "crashreport/crashreporter.h"
#include "downloads/downloaderprocess.h"
#include "downloads/downloadfailure.h"
#include "downloads/downloadprogress.h"
#include "downloads/progresslinereader.h"
#include "downloads/syncreport.h"
#include "webapi/projectrecord.h"

class DownloadSettings;
class ResourceLookup;

// The downloader program is not among the client's resources.
class GraberNotFoundError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// File name of the downloader program as it ships beside the client on this platform.
QString graberFileName();

// Runs tarvosync-graber for one project: builds its command line from the project record and
// the project's download setting, asks it for a progress line every second, reads each line
// into a progress record for the listeners, and starts it again a minute after a clean exit
// while the project may still produce frames. Everything happens on the GUI thread.
class DownloadGraber final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadGraber)

  public:
    using ProgressListener = std::function<void(const DownloadProgress& progress)>;
    using RunningListener = std::function<void(bool running)>;
    using FailureListener = std::function<void(const std::optional<DownloadFailure>& failure)>;
    using ReportListener = std::function<void(const SyncReport& report)>;

    // The controller's timers; tests shorten them.
    struct Intervals {
        std::chrono::milliseconds progress{1000};
        std::chrono::milliseconds keepRunning{60000};
        std::chrono::milliseconds restartAfterStop{500};
        // How long a downloader whose pipe failed may take to end by itself before the run is
        // ended for it: with its pipe closed it can no longer be asked for progress.
        std::chrono::milliseconds pipeFailureGrace{5000};
        // The delays before a failed downloader is started again by itself, the last one
        // repeated; a full disk is looked at again at each keep-running interval.
        std::array<std::chrono::milliseconds, 4> retry{
            std::chrono::minutes(1), std::chrono::minutes(2), std::chrono::minutes(5),
            std::chrono::minutes(10)};
    };

    // Finds the downloader among the resources (the application context) or throws
    // GraberNotFoundError; starts nothing.
    // reporter: where caught failures and the diagnostics' breadcrumbs go.
    DownloadGraber(ProjectRecord project, QString downloadUrl, const ResourceLookup& resources,
                   DownloadSettings& settings, CrashReporter& reporter, QObject* parent = nullptr);
    DownloadGraber(ProjectRecord project, QString downloadUrl, const ResourceLookup& resources,
                   DownloadSettings& settings, Intervals intervals, CrashReporter& reporter,
                   QObject* parent = nullptr);
    ~DownloadGraber() override;

    void setProject(ProjectRecord project);
    // A file holding the downloader's cap, which it reads again every second (-max-rate-file);
    // empty: none, and the command line is as without caps. Takes effect at the next start.
    void setRateFile(const QString& path) { m_rateFile = path; }
    const ProjectRecord& project() const { return m_project; }
    const QString& programPath() const { return m_program; }

    // Listeners run in the order they were attached; with a context they stop when it is gone.
    QMetaObject::Connection connectProgress(const QObject* context, ProgressListener listener);
    QMetaObject::Connection connectProgress(ProgressListener listener);
    QMetaObject::Connection connectIsRunning(const QObject* context, RunningListener listener);
    QMetaObject::Connection connectIsRunning(RunningListener listener);
    // Why the last run failed (none once a run starts or the user stops it), and when the
    // controller starts the downloader again by itself.
    QMetaObject::Connection connectFailure(const QObject* context, FailureListener listener);
    // The project's last synchronisation report, each time a remote folder's run ends.
    QMetaObject::Connection connectReport(const QObject* context, ReportListener listener);
    const std::optional<DownloadFailure>& failure() const { return m_failure; }
    const SyncReport& report() const { return m_report; }

    // True while the process is starting or running.
    bool isRunning() const;
    // Starts the downloader with the project's saved setting. A record that lacks what the
    // command line needs throws ProjectRecordError (after reporting running-state false) and
    // starts nothing.
    void start();
    // Stops the downloader and any pending restart.
    void stop();
    // Waits up to msecs for a child that stop() has ended to be gone; true once it is.
    bool waitStopped(int msecs);
    // Restarts a running downloader so that it picks up changed settings.
    void restartIfRunning();

  signals:
    void progressRecord(const DownloadProgress& progress, QPrivateSignal);
    void runningState(bool running, QPrivateSignal);
    void failureChanged(const std::optional<DownloadFailure>& failure, QPrivateSignal);
    void reportChanged(const SyncReport& report, QPrivateSignal);

  private:
    void stdoutReady();
    void stderrReady();
    void finished(int exitCode, QProcess::ExitStatus exitStatus);
    void errorOccurred(QProcess::ProcessError error);
    void printProgress();
    void autoRestart();
    void autoRestartIfStopped(bool running);
    void endRunAfterPipeFailure();

    void handleProgressLine(const QByteArray& line);
    // The keep-running rule: the project still renders or finished less than an hour ago.
    bool shouldRunAgain() const;
    void emitRunning(bool running);
    void setFailure(std::optional<DownloadFailure> failure);
    // A run that failed: says why and arms the restart, or waits for a new authorization.
    void failedRun(int exitCode, bool crashed);
    // One diagnostic goes to the log, to standard output and to the crash-report breadcrumbs.
    void diagnostic(const QStringList& items) const;
    QString projectId() const;

    QString m_program;
    ProjectRecord m_project;
    QString m_downloadUrl;
    QString m_rateFile;
    DownloadSettings& m_settings;
    CrashReporter& m_reporter;
    DownloaderProcess m_process;
    QTimer m_progressTimer;
    QTimer m_keepRunningTimer;
    QTimer m_restartTimer;
    QTimer m_pipeFailureTimer;
    QTimer m_retryTimer;
    std::array<std::chrono::milliseconds, 4> m_retryDelays;
    std::chrono::milliseconds m_spaceRetry;
    std::size_t m_retries = 0;  // failed runs in a row
    std::optional<DownloadFailure> m_failure;
    // Set while a refused authorization waits for the next record with another one.
    std::optional<QString> m_refusedAuthorization;
    QString m_runAuthorization;  // what the current or last run was started with
    QString m_runStderr;         // what this run wrote on its standard error (its end, when long)
    SyncReport m_report;
    QMetaObject::Connection m_restartWatch;
    // Set by stop() until the next start(): a child that was already ending cleanly when it was
    // stopped must not arm the keep-running restart.
    bool m_stopRequested = false;
    ProgressLineReader m_lines;
};
