#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "downloads/downloadfailure.h"
#include "downloads/downloadprogress.h"
#include "downloads/syncreport.h"
#include "webapi/projectrecord.h"

class CrashReporter;
class DownloadGraber;
class DownloadSettings;
class PollResult;
struct DownloadableAnswer;
class ResourceLookup;

// The downloaders of a run, one per listed project, by project id. Every poll result is merged
// in: a project new to the list gets its controller (started when the rules say so), a listed
// one gets its latest record, and a project that left the list loses its controller, whose
// downloader stops. The views follow through the signals and drive the downloaders by id. A
// change of a project's download setting restarts its downloader if it runs.
//
// Nothing here needs a window: the client makes one per run (ClientServices).
class Downloaders final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Downloaders)

  public:
    // Why a merge stopped where it did.
    struct MergeFailure {
        // The downloader program is missing: no project can get a controller.
        bool graberNotFound = false;
        QString message;
        // A diagnostic trace of any other failure; empty for a missing downloader.
        QString trace;
    };

    // resources: where the downloader program is found; reporter: where caught failures go.
    Downloaders(const ResourceLookup& resources, DownloadSettings& settings,
                CrashReporter& reporter, QObject* parent = nullptr);
    // Stops every downloader.
    ~Downloaders() override;

    // Merges one poll result; a failed poll changes nothing. A failure stops the merge where it
    // happened (what was merged stays merged) and is announced with mergeFailed.
    void merge(const PollResult& result);
    // True until the first merge that runs through: its projects do not start by auto-download.
    bool initialRun() const { return m_initialRun; }

    // The listed projects, newest first, as a list of them shows them.
    const std::vector<qint64>& projectIds() const { return m_order; }
    // The latest record of a listed project, or null.
    const ProjectRecord* project(qint64 id) const;
    // The last running state the project's downloader reported (false for none).
    bool isRunning(qint64 id) const;
    // The last progress the project's downloader reported, or null.
    const DownloadProgress* progress(qint64 id) const;
    // The project's last failure and last report, or null.
    const DownloadFailure* failure(qint64 id) const;
    const SyncReport* report(qint64 id) const;
    // The project's controller, or null when it is not listed.
    DownloadGraber* graber(qint64 id) const;

    // A listed project's downloader; an id that is not listed does nothing.
    void start(qint64 id);
    void stop(qint64 id);
    // Called for every change of the project's setting: a running downloader stops and starts
    // again with it, an idle or waiting one is left alone.
    void restartIfRunning(qint64 id);
    // Caps: each downloader follows a file of its own in folder, which setRate() writes (bytes
    // per second, 0: no cap). Without a folder no downloader gets a cap (the command line stays
    // as it was).
    void setRateFolder(const QString& folder);
    void setRate(qint64 id, qint64 bytesPerSecond);
    // While held (all transfers paused) no downloader runs: the running ones stop (their partial
    // files are resumed later), and every start, by hand or by the rules, waits for the release,
    // which starts them all.
    void setHeld(bool held);
    bool isHeld() const { return m_held; }
    // A listed project whose downloader waits for the release.
    bool isWaitingForRelease(qint64 id) const;

    // Stops every downloader and returns once each child is gone: when the desktop session
    // ends, Windows ends the process as soon as the application has announced its quit.
    void stopAll();
    // Stops every downloader and forgets every project, each announced as removed: the next
    // account's first list is merged as a run's first.
    void clear();

  signals:
    // A merge's address template of a project's page (":id" for the id).
    void projectPageChanged(const QString& urlTemplate, QPrivateSignal);
    // New projects, listed in this order above all the others.
    void projectsAdded(const std::vector<qint64>& ids, QPrivateSignal);
    void projectChanged(const ProjectRecord& project, QPrivateSignal);
    void projectRemoved(qint64 id, QPrivateSignal);
    void runningChanged(qint64 id, bool running, QPrivateSignal);
    void progressChanged(qint64 id, const DownloadProgress& progress, QPrivateSignal);
    // Why the project's last run failed (none once it runs again or the user stopped it).
    void failureChanged(qint64 id, const std::optional<DownloadFailure>& failure, QPrivateSignal);
    // The project's last synchronisation report, after each remote folder's run.
    void reportChanged(qint64 id, const SyncReport& report, QPrivateSignal);
    void mergeFailed(const MergeFailure& failure, QPrivateSignal);
    void heldChanged(bool held, QPrivateSignal);

  private:
    struct Entry;

    void mergeAnswer(const DownloadableAnswer& answer);
    void add(const ProjectRecord& project, const QString& downloadUrl);
    void refresh(ProjectRecord project);
    void remove(qint64 id);
    void startIfDue(qint64 id);
    void fail(const MergeFailure& failure, const QString& logText);
    Entry* find(qint64 id) const;

    const ResourceLookup& m_resources;
    DownloadSettings& m_settings;
    CrashReporter& m_reporter;
    bool m_initialRun = true;
    bool m_held = false;
    QString m_rateFolder;
    std::vector<qint64> m_order;
    std::unordered_map<qint64, std::unique_ptr<Entry>> m_entries;
};
