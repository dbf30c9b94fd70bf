#include "downloads/downloadgraber.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <cstdio>
#include <utility>

#include "base/boundedjson.h"
#include "base/logger.h"
#include "base/resources.h"
#include "base/stacktrace.h"
#include "crashreport/guardedslot.h"
#include "downloads/downloadsettings.h"
#include "graberprotocol.h"

QString graberFileName() {
#ifdef Q_OS_WIN
    return QStringLiteral("tarvosync-graber.exe");
#else
    return QStringLiteral("tarvosync-graber");
#endif
}

namespace {

// Called from the constructor's initialiser list, so a controller without a program never comes
// into being. A path that resolves to a folder is refused like a missing one.
QString findGraber(const ResourceLookup& resources) {
    const QString name = graberFileName();
    QString path;
    try {
        path = resources.getResource(name);
    } catch (const ResourceNotFoundError&) {
        path.clear();  // reported below in the words the downloads tab shows
    }
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        const QString message = QStringLiteral("The file %1 could not be found!").arg(name);
        tarvolog::logger().error(QStringLiteral("DownloadGraber - ") + message);
        throw GraberNotFoundError(message.toStdString());
    }
    return path;
}

QString processErrorName(QProcess::ProcessError error) {
    switch (error) {
        case QProcess::FailedToStart:
            return QStringLiteral("FailedToStart");
        case QProcess::Crashed:
            return QStringLiteral("Killed (or crashed)");
        case QProcess::Timedout:
            return QStringLiteral("Timedout");
        case QProcess::WriteError:
            return QStringLiteral("WriteError");
        case QProcess::ReadError:
            return QStringLiteral("ReadError");
        case QProcess::UnknownError:
            return QStringLiteral("UnknownError");
    }
    // Reached only for a value outside the enumerators; errorOccurred() takes the empty name as
    // its sign to log the number instead.
    return {};
}

}  // namespace

DownloadGraber::DownloadGraber(ProjectRecord project, QString downloadUrl,
                               const ResourceLookup& resources, DownloadSettings& settings,
                               CrashReporter& reporter, QObject* parent)
    : DownloadGraber(std::move(project), std::move(downloadUrl), resources, settings, Intervals{},
                     reporter, parent) {}

DownloadGraber::DownloadGraber(ProjectRecord project, QString downloadUrl,
                               const ResourceLookup& resources, DownloadSettings& settings,
                               Intervals intervals, CrashReporter& reporter, QObject* parent)
    : QObject(parent),
      m_program(findGraber(resources)),
      m_project(std::move(project)),
      m_downloadUrl(std::move(downloadUrl)),
      m_settings(settings),
      m_reporter(reporter),
      m_process(this),
      m_progressTimer(this),
      m_keepRunningTimer(this),
      m_restartTimer(this),
      m_pipeFailureTimer(this),
      m_retryTimer(this),
      m_retryDelays(intervals.retry),
      m_spaceRetry(intervals.keepRunning) {
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, guardedSlot(m_reporter, [this] { start(); }));
    m_progressTimer.setInterval(intervals.progress);
    m_keepRunningTimer.setInterval(intervals.keepRunning);
    m_keepRunningTimer.setSingleShot(true);  // one restart per arming
    m_restartTimer.setInterval(intervals.restartAfterStop);
    m_restartTimer.setSingleShot(true);
    m_pipeFailureTimer.setInterval(intervals.pipeFailureGrace);
    m_pipeFailureTimer.setSingleShot(true);

    connect(&m_process, &QProcess::readyReadStandardOutput, this, &DownloadGraber::stdoutReady);
    connect(&m_process, &QProcess::readyReadStandardError, this, &DownloadGraber::stderrReady);
    connect(&m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &DownloadGraber::finished);
    connect(&m_process, &QProcess::errorOccurred, this, &DownloadGraber::errorOccurred);
    connect(&m_progressTimer, &QTimer::timeout, this, &DownloadGraber::printProgress);
    // A start that fails (a record the command line cannot be built from) must not unwind
    // through the timer's event.
    connect(&m_keepRunningTimer, &QTimer::timeout, this,
            guardedSlot(m_reporter, [this] { autoRestart(); }));
    connect(&m_restartTimer, &QTimer::timeout, this, guardedSlot(m_reporter, [this] { start(); }));
    connect(&m_pipeFailureTimer, &QTimer::timeout, this, &DownloadGraber::endRunAfterPipeFailure);
}

DownloadGraber::~DownloadGraber() {
    // The child must not outlive its controller, and its last notifications must not reach a
    // half-destroyed controller or the listeners.
    m_process.disconnect(this);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool DownloadGraber::waitStopped(int msecs) {
    // The state is tested first because waitForFinished() also returns false when there is no
    // process to wait for, which here counts as stopped.
    return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(msecs);
}

void DownloadGraber::setProject(ProjectRecord project) {
    m_project = std::move(project);
    // A refused download is tried again with the next authorization the farm hands out.
    if (m_refusedAuthorization && *m_refusedAuthorization != m_project.authorization &&
        m_project.startProblem.isEmpty() && !isRunning()) {
        m_refusedAuthorization.reset();
        start();
    }
}

QMetaObject::Connection DownloadGraber::connectFailure(const QObject* context,
                                                       FailureListener listener) {
    return connect(this, &DownloadGraber::failureChanged, context, std::move(listener));
}

QMetaObject::Connection DownloadGraber::connectReport(const QObject* context,
                                                      ReportListener listener) {
    return connect(this, &DownloadGraber::reportChanged, context, std::move(listener));
}

void DownloadGraber::setFailure(std::optional<DownloadFailure> failure) {
    if (failure == m_failure)
        return;
    m_failure = std::move(failure);
    emit failureChanged(m_failure, QPrivateSignal{});
}

void DownloadGraber::failedRun(int exitCode, bool crashed) {
    DownloadFailure failure = DownloadFailure::fromExit(exitCode, crashed, m_runStderr);
    if (failure.kind == DownloadFailure::Kind::Refused) {
        // The authorization this run was refused with: a poll during the run may already have
        // brought another one, which is then tried at once instead of waiting for a change.
        m_refusedAuthorization = m_runAuthorization;
        if (m_project.authorization != m_runAuthorization && m_project.startProblem.isEmpty())
            m_retryTimer.start(0);
    } else {
        // A full disk is looked at again at each keep-running tick; the rest backs off.
        const std::chrono::milliseconds delay =
            failure.kind == DownloadFailure::Kind::NotEnoughSpace
                ? m_spaceRetry
                : m_retryDelays[std::min(m_retries, m_retryDelays.size() - 1)];
        ++m_retries;
        failure.retryIn = delay;
        m_retryTimer.start(delay);
    }
    tarvolog::logger().warning(
        QStringLiteral("DownloadGraber - %1: %2").arg(projectId(), failure.text()));
    setFailure(std::move(failure));
}

// The connection lasts until context is destroyed or disconnected, which is how an owner cuts off
// its callbacks before it stops the controller.
QMetaObject::Connection DownloadGraber::connectProgress(const QObject* context,
                                                        ProgressListener listener) {
    return connect(this, &DownloadGraber::progressRecord, context, std::move(listener));
}

QMetaObject::Connection DownloadGraber::connectProgress(ProgressListener listener) {
    // With the controller itself as context, the listener stays connected for the controller's
    // whole life.
    return connectProgress(this, std::move(listener));
}

QMetaObject::Connection DownloadGraber::connectIsRunning(const QObject* context,
                                                         RunningListener listener) {
    return connect(this, &DownloadGraber::runningState, context, std::move(listener));
}

QMetaObject::Connection DownloadGraber::connectIsRunning(RunningListener listener) {
    return connectIsRunning(this, std::move(listener));
}

bool DownloadGraber::isRunning() const {
    // True also while the process is still starting. False during the wait for a restart, although
    // listeners were last told that it runs.
    return m_process.state() != QProcess::NotRunning;
}

void DownloadGraber::start() {
    emitRunning(true);
    if (isRunning()) {
        tarvolog::logger().warning(QStringLiteral("DownloadGraber - already running"));
        diagnostic({QStringLiteral("already running")});
        return;
    }

    const DownloadSetting setting = m_settings.getSaved(m_project.id, m_project.filename);
    QStringList arguments;
    arguments << QStringLiteral("-download-url") << m_downloadUrl;
    if (!setting.filter().isEmpty())
        arguments << QStringLiteral("-filter") << setting.filter();
    if (!setting.remoteSubfolder().isEmpty())
        arguments << QStringLiteral("-remote-subfolder") << setting.remoteSubfolder();
    if (!m_rateFile.isEmpty())
        arguments << QStringLiteral("-max-rate-file") << m_rateFile;
    diagnostic(QStringList(arguments) << setting.localFolder());

    if (!m_project.startProblem.isEmpty()) {
        // A record without the members a start needs: nothing runs, so say so before the
        // failure goes on to the exception handlers.
        tarvolog::logger().error(QStringLiteral("DownloadGraber.start() - ") +
                                 m_project.startProblem);
        emitRunning(false);
        throw ProjectRecordError(m_project.startProblem.toStdString());
    }
    const QString& authorization = m_project.authorization;
    m_runAuthorization = authorization;
    arguments << setting.localFolder() << m_project.downloadFolders;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // In the environment, so that the credential never shows in the process list.
    environment.insert(QString::fromLatin1(graberprotocol::kAuthorizationVariable), authorization);
    m_process.setProcessEnvironment(environment);
    m_process.setProgram(m_program);
    m_process.setArguments(arguments);
    m_lines.clear();
    m_runStderr.clear();
    m_retryTimer.stop();
    m_refusedAuthorization.reset();
    setFailure(std::nullopt);

    m_stopRequested = false;
    m_progressTimer.start();
    m_process.start(QIODevice::ReadWrite);
}

void DownloadGraber::stop() {
    m_stopRequested = true;
    // The user's stop is final: no restart of a failed run either.
    const bool retryPending = m_retryTimer.isActive() || m_refusedAuthorization.has_value();
    m_retryTimer.stop();
    m_refusedAuthorization.reset();
    m_retries = 0;
    setFailure(std::nullopt);
    if (retryPending && !isRunning())
        emitRunning(false);
    m_pipeFailureTimer.stop();
    if (m_keepRunningTimer.isActive())
        emitRunning(false);  // no process will report an end
    m_keepRunningTimer.stop();
    m_restartTimer.stop();
    m_process.kill();
}

void DownloadGraber::restartIfRunning() {
    if (!isRunning())
        return;  // a pending restart reads the new settings anyway
    tarvolog::logger().info(QStringLiteral("DownloadGraber restarting"));
    diagnostic({QStringLiteral("restarting")});
    // Only one watch at a time: repeated calls before the child has ended share it and lead to a
    // single restart.
    if (!m_restartWatch)
        m_restartWatch = connect(this, &DownloadGraber::runningState, this,
                                 &DownloadGraber::autoRestartIfStopped);
    stop();
}

// Serves one notification and then disconnects itself, so a second false for the same kill does
// not arm the timer again. A true means that someone has started the downloader meanwhile, and no
// restart is needed. The start is left to a timer because this runs inside the ending process's
// own notification.
void DownloadGraber::autoRestartIfStopped(bool running) {
    disconnect(m_restartWatch);
    m_restartWatch = {};
    if (!running)
        m_restartTimer.start();
}

void DownloadGraber::autoRestart() {
    m_keepRunningTimer.stop();
    start();
}

void DownloadGraber::printProgress() {
    if (!isRunning()) {
        // The timer is stopped here and not when the process ends; the first tick after the end
        // switches it off.
        m_progressTimer.stop();
        return;
    }
    m_process.write("\n", 1);  // each byte asks the downloader for one progress line
}

void DownloadGraber::stdoutReady() {
    // Output arrives in pieces of any size, so a read may complete no line; nothing is handled
    // until m_lines yields one.
    const std::optional<QByteArray> line = m_lines.feed(m_process.readAllStandardOutput());
    if (line)
        handleProgressLine(*line);
}

void DownloadGraber::handleProgressLine(const QByteArray& line) {
    try {
        const nlohmann::ordered_json record = parseBoundedJson<nlohmann::ordered_json>(line);
        QString folder;
        std::optional<SyncReport::Folder> report = SyncReport::folderFromJson(record, folder);
        emit progressRecord(DownloadProgress::fromJson(record), QPrivateSignal{});
        if (report) {
            m_report.folders[folder] = std::move(*report);
            m_report.at = QDateTime::currentDateTime();
            emit reportChanged(m_report, QPrivateSignal{});
        }
    } catch (...) {
        // A bad line, one that lacks what the views show, or a failing listener costs this one
        // record, not the download. Reported here, once; the failure goes no further.
        const std::exception_ptr failure = std::current_exception();
        tarvolog::logger().error(QStringLiteral("stdoutReady - ") +
                                 describeException(failure).value);
        diagnostic({QString::fromUtf8(line)});
        m_reporter.captureException(failure);
    }
}

void DownloadGraber::stderrReady() {
    QString text = QString::fromUtf8(m_process.readAllStandardError());
    // Only the end matters for why a run failed; a long run's log is not kept whole.
    constexpr int kKept = 16 * 1024;
    m_runStderr += text;
    if (m_runStderr.size() > kKept)
        m_runStderr.remove(0, m_runStderr.size() - kKept);
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    if (!text.isEmpty())
        diagnostic({QStringLiteral("stderr:"), text});
}

// A project in progress always qualifies, and so does one without a renderedForSec value.
// Otherwise the value must be below 3600: 3599 runs again, 3600 does not.
bool DownloadGraber::shouldRunAgain() const {
    if (m_project.status == QLatin1String("inprogress"))
        return true;
    if (!m_project.renderedForSec)
        return true;  // not yet
    const double seconds = *m_project.renderedForSec;
    return seconds == 0 || seconds < 3600;
}

void DownloadGraber::finished(int exitCode, QProcess::ExitStatus exitStatus) {
    m_pipeFailureTimer.stop();
    if (exitCode == 0 && exitStatus == QProcess::NormalExit)
        m_retries = 0;
    if (exitCode == 0 && exitStatus == QProcess::NormalExit && !m_stopRequested &&
        shouldRunAgain()) {
        // Still "running" to the views: the project may produce more frames.
        m_keepRunningTimer.start();
        emit progressRecord(DownloadProgress::zeroed(), QPrivateSignal{});
        return;
    }
    emitRunning(false);
    if ((exitCode == 0 && exitStatus == QProcess::NormalExit) || m_stopRequested)
        return;  // a clean end, or the end that stop() asked for
    // Also drains what the downloader wrote last, which says why.
    stderrReady();
    diagnostic({QStringLiteral("exited:"), QString::number(exitCode)});
    failedRun(exitCode, exitStatus != QProcess::NormalExit);
}

void DownloadGraber::errorOccurred(QProcess::ProcessError error) {
    // A failed write or read on a pipe does not end the process: a downloader that has just
    // exited still reports its end through finished(), which decides. One that goes on running
    // can no longer be asked for progress (the failed pipe stays closed), so unless it ends by
    // itself within the grace, its run is ended for it.
    const bool pipeOnly = error == QProcess::WriteError || error == QProcess::ReadError;
    // FailedToStart is never followed by finished(), so this is where listeners learn that such a
    // run is over. The grace timer is left alone once active: progress requests go on, and
    // repeated write errors could otherwise keep pushing its end back.
    if (!pipeOnly || m_process.state() == QProcess::NotRunning)
        emitRunning(false);
    else if (!m_pipeFailureTimer.isActive())
        m_pipeFailureTimer.start();
    const QString name = processErrorName(error);
    if (name.isEmpty()) {
        const QString value = QString::number(static_cast<int>(error));
        tarvolog::logger().error(QStringLiteral("DownloadGraber - unknown error: ") + value);
        diagnostic({QStringLiteral("unknown error:"), value});
        return;
    }
    tarvolog::logger().error(QStringLiteral("DownloadGraber - error: ") + name);
    diagnostic({QStringLiteral("error:"), name});
}

void DownloadGraber::endRunAfterPipeFailure() {
    // The child may have ended by itself during the grace period.
    if (!isRunning())
        return;
    tarvolog::logger().error(
        QStringLiteral("DownloadGraber - its pipe failed and it still runs: stopping it"));
    diagnostic({QStringLiteral("stopped: a pipe failed")});
    // Going through stop() sets the stop flag, so finished() does not schedule another run.
    stop();
}

void DownloadGraber::emitRunning(bool running) {
    emit runningState(running, QPrivateSignal{});
}

QString DownloadGraber::projectId() const {
    return QString::number(m_project.id);
}

// Sends one message to the debug log, to stdout and to the crash reporter's breadcrumbs. For id
// 4821 the items "stderr:" and "disk full" print as "[downloader 4821] stderr: disk full".
void DownloadGraber::diagnostic(const QStringList& items) const {
    const QString id = projectId();
    const QString joined = items.join(QLatin1Char(' '));
    tarvolog::logger().debug(QStringLiteral("DownloadGraber - %1: %2").arg(id, joined));
    // Both values go into one arg() call, so a "%1" inside the downloader's own text is not
    // replaced. Control characters are escaped to keep that text on a single line.
    const QByteArray line = QStringLiteral("[downloader %1] %2\n")
                                .arg(id, tarvolog::escapeControlCharacters(joined))
                                .toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
    m_reporter.addBreadcrumb(QStringLiteral("downloader"), id + QLatin1Char(':') + joined);
}
