#pragma once

#include <QObject>
#include <QSettings>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "downloads/downloadsetting.h"

// The download settings: the user's defaults and the settings of each project given settings of
// its own, in the client's settings store. A project's own setting is kept from run to run under
// "download/projects/<id>/" until the project has not been listed for 30 days; so is whether its
// downloader was running when the client ended, so that it starts again in the next run, and
// which completion of the project the user was last told of. The
// client makes one per run (ClientServices), which reads the stored projects once, at its start.
//
// Whoever changes a project's setting only stores it: the services that depend on it follow
// the change signal (Downloaders restarts the project's running downloader).
class DownloadSettings final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadSettings)

  public:
    // The current time (tests give their own).
    using Clock = std::function<qint64()>;  // seconds since the Unix epoch
    // A project not listed for this long loses its setting.
    static constexpr qint64 kForgetAfterSecs = 30 * 24 * 3600;

    static constexpr const char* kOrganization = "tarvocomputing";
    static constexpr const char* kApplication = "tarvosync";
    static constexpr const char* kProjectsFolderName = "TARVOSync_projects";

    // The client's settings store: organisation "tarvocomputing", application "tarvosync", in
    // the platform's native format.
    static std::unique_ptr<QSettings> openClientSettings();

    // store must outlive this object. Reads the projects' stored settings; one that is not a
    // setting (no folder, a wrong value) is logged, removed and left out.
    explicit DownloadSettings(QSettings& store, Clock clock = {}, QObject* parent = nullptr);

    // The project's own setting, else its default; stores nothing.
    DownloadSetting getOrDefault(qint64 projectId, const QString& projectFileName) const;
    bool hasSaved(qint64 projectId) const;
    // The project's own setting; the first call stores the default as the project's own.
    DownloadSetting getSaved(qint64 projectId, const QString& projectFileName);
    // Stores the project's own setting and announces it with projectSettingChanged, also when
    // it is the one stored already: a setting given again is to be applied again.
    void set(qint64 projectId, const DownloadSetting& setting);

    // Whether the project got its setting in this run (rather than from an earlier run's store).
    bool isFromThisRun(qint64 projectId) const;
    // Whether the project's downloader ran when the last run ended (or a plugin asked for its
    // download): it starts again once listed. Kept at once in the store, so a crash keeps it.
    bool wasSynchronising(qint64 projectId) const;
    void setSynchronising(qint64 projectId, bool synchronising);
    // The projects of a poll's list: their settings stay; those of projects not listed for
    // kForgetAfterSecs go.
    void noteListed(const std::vector<qint64>& projectIds);

    // A completion of a project: how many files, how many bytes were listed and on disk.
    struct Completion {
        qint64 files = 0;
        qint64 bytes = 0;
        bool operator==(const Completion&) const = default;
    };
    // The completion the user was last told of, so that a restart does not tell it again.
    std::optional<Completion> announcedCompletion(qint64 projectId) const;
    // Kept at once in the store, with the project's setting (a project without one keeps none).
    void setAnnouncedCompletion(qint64 projectId, const Completion& completion);

    // Listeners of projectSettingChanged run in the order they were attached, as long as
    // context lives.
    template <class Listener>
    QMetaObject::Connection connectProjectSettingChanged(const QObject* context,
                                                         Listener listener) {
        return connect(this, &DownloadSettings::projectSettingChanged, context,
                       std::move(listener));
    }

    // The base folder; when none is stored, the home folder's "TARVOSync_projects", which is
    // stored at the same moment.
    QString localFolder() const;
    void setLocalFolder(const QString& folder);
    QString defaultFilter() const;
    void setDefaultFilter(const QString& filter);
    QString defaultRemoteSubfolder() const;
    void setDefaultRemoteSubfolder(const QString& subfolder);
    bool autoDownloadNewProject() const;
    void setAutoDownloadNewProject(bool on);

    // The default setting of a project, computed from the current defaults.
    DownloadSetting defaultSetting(qint64 projectId, const QString& projectFileName) const;

  signals:
    // A project's own setting was set (the first start's frozen default is none: it changes
    // nothing the downloader runs with). Private: attach with connectProjectSettingChanged().
    void projectSettingChanged(qint64 projectId, const DownloadSetting& setting, QPrivateSignal);

  private:
    struct Stored {
        DownloadSetting setting;
        qint64 lastListed = 0;
        bool synchronising = false;
        std::optional<Completion> announced;
    };

    void load();
    // The per-project settings; only these two touch them. The second keeps one in memory and
    // in the store.
    const DownloadSetting* ownSetting(qint64 projectId) const;
    const DownloadSetting& storeOwnSetting(qint64 projectId, const DownloadSetting& setting);
    void store(qint64 projectId, const Stored& stored);
    void forget(qint64 projectId);
    qint64 now() const;

    QSettings& m_store;
    Clock m_clock;
    std::map<qint64, Stored> m_projects;
    std::set<qint64> m_thisRun;
};
