#include "downloads/downloaders.h"

#include <QFile>
#include <QScopeGuard>
#include <algorithm>
#include <cstdio>
#include <optional>

#include "base/logger.h"
#include "base/stacktrace.h"
#include "crashreport/crashreporter.h"
#include "downloads/downloadgraber.h"
#include "downloads/downloadsettings.h"
#include "webapi/pollresult.h"

namespace {

const QString kLogPrefix = QStringLiteral("DownloadsTab.downloadable_projects_updated() - ");

}  // namespace

struct Downloaders::Entry {
    ProjectRecord project;
    std::unique_ptr<DownloadGraber> graber;
    bool running = false;
    std::optional<DownloadProgress> progress;
    bool resumeOnRelease = false;
};

Downloaders::Downloaders(const ResourceLookup& resources, DownloadSettings& settings,
                         CrashReporter& reporter, QObject* parent)
    : QObject(parent), m_resources(resources), m_settings(settings), m_reporter(reporter) {
    // Whoever changed the setting has only stored it: a running downloader picks it up with a
    // restart, an idle one reads it at its next start.
    m_settings.connectProjectSettingChanged(
        this, [this](qint64 id, const DownloadSetting&) { restartIfRunning(id); });
}

Downloaders::~Downloaders() {
    // Each controller kills a child that is still there and waits for its end; nothing of
    // them reaches the listeners any more.
    for (const qint64 id : m_order) {
        Entry& entry = *m_entries.at(id);
        // Disconnect first: stop() can emit a running state at once when a restart is pending, and
        // that would call back into this half-destroyed object.
        entry.graber->disconnect(this);
        entry.graber->stop();
    }
}

// The pointer is good until remove() takes the entry out, so it must not be kept across a merge.
Downloaders::Entry* Downloaders::find(qint64 id) const {
    const auto found = m_entries.find(id);
    return found == m_entries.end() ? nullptr : found->second.get();
}

const ProjectRecord* Downloaders::project(qint64 id) const {
    const Entry* entry = find(id);
    return entry ? &entry->project : nullptr;
}

bool Downloaders::isRunning(qint64 id) const {
    const Entry* entry = find(id);
    return entry && entry->running;
}

const DownloadProgress* Downloaders::progress(qint64 id) const {
    const Entry* entry = find(id);
    return entry && entry->progress ? &*entry->progress : nullptr;
}

DownloadGraber* Downloaders::graber(qint64 id) const {
    const Entry* entry = find(id);
    return entry ? entry->graber.get() : nullptr;
}

void Downloaders::start(qint64 id) {
    Entry* entry = find(id);
    if (!entry)
        return;
    if (m_held) {
        entry->resumeOnRelease = true;
        return;
    }
    entry->graber->start();
}

void Downloaders::stop(qint64 id) {
    if (Entry* entry = find(id)) {
        entry->resumeOnRelease = false;
        entry->graber->stop();
    }
}

namespace {
// Written in place rather than replaced: a file that the downloader has open for reading
// cannot be replaced on Windows. It reads a few bytes at once and ignores an empty read.
void writeRate(const QString& path, qint64 bytesPerSecond) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(QByteArray::number(bytesPerSecond) + '\n') < 0) {
        tarvolog::logger().error(QStringLiteral("Downloaders - cannot write the cap into ") + path +
                                 QStringLiteral(": ") + file.errorString());
    }
}
}  // namespace

void Downloaders::setRateFolder(const QString& folder) {
    m_rateFolder = folder;
}

void Downloaders::setRate(qint64 id, qint64 bytesPerSecond) {
    if (m_rateFolder.isEmpty() || !find(id))
        return;
    writeRate(m_rateFolder + QStringLiteral("/%1.rate").arg(id), bytesPerSecond);
}

void Downloaders::setHeld(bool held) {
    if (held == m_held)
        return;
    m_held = held;
    for (const qint64 id : m_order) {
        Entry& entry = *m_entries.at(id);
        if (held && entry.running) {
            entry.resumeOnRelease = true;
            entry.graber->stop();
        }
    }
    emit heldChanged(held, QPrivateSignal{});
    if (held)
        return;
    const std::vector<qint64> order = m_order;
    for (const qint64 id : order) {
        Entry* entry = find(id);
        if (entry && entry->resumeOnRelease) {
            entry->resumeOnRelease = false;
            entry->graber->start();
        }
    }
}

bool Downloaders::isWaitingForRelease(qint64 id) const {
    const Entry* entry = find(id);
    return m_held && entry && entry->resumeOnRelease;
}

void Downloaders::stopAll() {
    // All children are killed before the first wait, so they end side by side. The 5000 ms below
    // apply to each child in turn: three that linger could hold the caller for 15 seconds.
    for (const qint64 id : m_order)
        m_entries.at(id)->graber->stop();
    for (const qint64 id : m_order)
        m_entries.at(id)->graber->waitStopped(5000);
}

void Downloaders::clear() {
    stopAll();  // side by side, before each goes with its controller
    while (!m_order.empty())
        remove(m_order.front());
    m_initialRun = true;
}

void Downloaders::restartIfRunning(qint64 id) {
    if (Entry* entry = find(id))
        entry->graber->restartIfRunning();
}

void Downloaders::merge(const PollResult& result) {
    if (result.hasError())
        return;  // the main window reports failed polls
    try {
        mergeAnswer(*result.answer());
        m_initialRun = false;
    } catch (const GraberNotFoundError& e) {
        const QString message = QString::fromUtf8(e.what());
        fail({true, message, QString()}, QStringLiteral("GraberNotFoundError: ") + message);
        // Like any other unexpected failure, it goes on to the application's handlers (and so
        // to the crash reports of a packaged build).
        m_reporter.handOn(std::current_exception());
    } catch (...) {
        const ExceptionDescription failure = describeException(std::current_exception());
        const QString trace = failure.type + QLatin1Char('\n') + StackTrace::capture().toString();
        fail({false, failure.value, trace},
             QStringLiteral("Exception: ") + failure.value + QStringLiteral(" ; ") + trace);
    }
}

void Downloaders::fail(const MergeFailure& failure, const QString& logText) {
    tarvolog::logger().error(kLogPrefix + logText);
    emit mergeFailed(failure, QPrivateSignal{});
}

void Downloaders::mergeAnswer(const DownloadableAnswer& answer) {
    // Each part that cannot be read fails here, as the merge reaches it.
    const ProjectListing& list = answer.projects.value();
    // Where each listed project stands; for a repeated id the later record wins.
    std::unordered_map<qint64, std::size_t> listed;
    listed.reserve(list.ids.size());
    for (std::size_t index = 0; index < list.ids.size(); ++index)
        listed[list.ids[index]] = index;

    emit projectPageChanged(answer.projectPageTemplate.value(), QPrivateSignal{});

    for (std::size_t place = 0; place < m_order.size();) {
        const qint64 id = m_order[place];
        const auto found = listed.find(id);
        if (found == listed.end()) {
            remove(id);
            continue;
        }
        refresh(list.records[found->second].value());
        listed.erase(found);
        ++place;
    }

    if (listed.empty())
        return;
    const QString downloadUrl = answer.downloadUrl.value();
    // The new projects go above the others, in the order of the list, also when a later one
    // fails: announced together, top one first, once the walk ends.
    std::vector<qint64> made;
    const auto announce = qScopeGuard([this, &made] {
        if (made.empty())
            return;
        const std::vector<qint64> added(made.rbegin(), made.rend());
        m_order.insert(m_order.begin(), added.begin(), added.end());
        emit projectsAdded(added, QPrivateSignal{});
    });
    const std::vector<qint64>& ids = list.ids;
    for (std::size_t index = ids.size(); index-- > 0;) {
        const auto found = listed.find(ids[index]);
        if (found == listed.end())
            continue;  // listed already, or a repeated id made once
        const std::size_t place = found->second;
        listed.erase(found);
        add(list.records[place].value(), downloadUrl);
        made.push_back(ids[index]);
        startIfDue(ids[index]);
    }
}

void Downloaders::add(const ProjectRecord& project, const QString& downloadUrl) {
    auto entry = std::make_unique<Entry>();
    entry->project = project;
    entry->graber =
        std::make_unique<DownloadGraber>(project, downloadUrl, m_resources, m_settings, m_reporter);
    const qint64 id = project.id;
    if (!m_rateFolder.isEmpty()) {
        const QString rateFile = m_rateFolder + QStringLiteral("/%1.rate").arg(id);
        writeRate(rateFile, 0);
        entry->graber->setRateFile(rateFile);
    }
    entry->graber->connectProgress(this, [this, id](const DownloadProgress& progress) {
        Entry* listedEntry = find(id);
        listedEntry->progress = progress;
        emit progressChanged(id, progress, QPrivateSignal{});
    });
    entry->graber->connectIsRunning(this, [this, id](bool running) {
        find(id)->running = running;
        emit runningChanged(id, running, QPrivateSignal{});
    });
    entry->graber->connectFailure(this, [this, id](const std::optional<DownloadFailure>& failure) {
        emit failureChanged(id, failure, QPrivateSignal{});
    });
    entry->graber->connectReport(this, [this, id](const SyncReport& report) {
        emit reportChanged(id, report, QPrivateSignal{});
    });
    m_entries[id] = std::move(entry);
}

const DownloadFailure* Downloaders::failure(qint64 id) const {
    const Entry* entry = find(id);
    return entry && entry->graber->failure() ? &*entry->graber->failure() : nullptr;
}

const SyncReport* Downloaders::report(qint64 id) const {
    const Entry* entry = find(id);
    return entry && !entry->graber->report().folders.empty() ? &entry->graber->report() : nullptr;
}

void Downloaders::refresh(ProjectRecord project) {
    Entry& entry = *find(project.id);
    // Most polls repeat most records: nothing to hand on then.
    if (project == entry.project)
        return;
    entry.project = std::move(project);
    // A running child keeps the arguments it was started with; the new record counts at the next
    // start and when the child's end is judged.
    entry.graber->setProject(entry.project);
    emit projectChanged(entry.project, QPrivateSignal{});
}

// The id must be listed. The entry leaves both containers but is kept alive here until its child
// has been dealt with, so listeners of projectRemoved already get null for this id.
void Downloaders::remove(qint64 id) {
    m_order.erase(std::find(m_order.begin(), m_order.end(), id));
    const auto found = m_entries.find(id);
    std::unique_ptr<Entry> entry = std::move(found->second);
    m_entries.erase(found);
    // Its downloader stops with it: nothing of the controller may outlive the listing.
    entry->graber->disconnect(this);
    entry->graber->stop();
    entry.reset();
    emit projectRemoved(id, QPrivateSignal{});
}

// Two separate grounds for a start: auto-download for projects that appear after the initial run,
// or a setting already saved for the id. In the initial run only the second one counts, even with
// auto-download on.
void Downloaders::startIfDue(qint64 id) {
    if (!m_initialRun && m_settings.autoDownloadNewProject()) {
        start(id);
    } else if (m_settings.hasSaved(id)) {
        const QString text = QString::number(id);
        tarvolog::logger().info(QStringLiteral("auto-started after upload: ") + text);
        const QByteArray line = QStringLiteral("auto-started after upload %1\n").arg(text).toUtf8();
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
        // Flushed so that the line shows at once when stdout is a pipe or a file and therefore
        // buffered.
        std::fflush(stdout);
        start(id);
    }
}
