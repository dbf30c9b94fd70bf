#pragma once

#include <QObject>
#include <QSettings>
#include <QString>

#include <map>
#include <memory>
#include <utility>

#include "downloads/downloadsetting.h"

// The download settings: the user's defaults in the client's settings store, and for the length
// of one run the settings of each project given settings of its own. The client makes one per
// run (ClientServices), so its per-project map is the run's; the map is never written to the
// store.
//
// Whoever changes a project's setting only stores it: the services that depend on it follow
// the change signal (Downloaders restarts the project's running downloader).
class DownloadSettings final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadSettings)

  public:
    static constexpr const char* kOrganization = "tarvocomputing";
    static constexpr const char* kApplication = "tarvosync";
    static constexpr const char* kProjectsFolderName = "TARVOSync_projects";

    // The client's settings store: organisation "tarvocomputing", application "tarvosync", in
    // the platform's native format.
    static std::unique_ptr<QSettings> openClientSettings();

    // store must outlive this object.
    explicit DownloadSettings(QSettings& store, QObject* parent = nullptr)
        : QObject(parent), m_store(store) {}

    // The project's own setting, else its default; stores nothing.
    DownloadSetting getOrDefault(qint64 projectId, const QString& projectFileName) const;
    bool hasSaved(qint64 projectId) const;
    // The project's own setting; the first call stores the default as the project's own.
    DownloadSetting getSaved(qint64 projectId, const QString& projectFileName);
    // Stores the project's own setting and announces it with projectSettingChanged, also when
    // it is the one stored already: a setting given again is to be applied again.
    void set(qint64 projectId, const DownloadSetting& setting);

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
    // The per-project settings of this run; only these two touch them.
    const DownloadSetting* ownSetting(qint64 projectId) const;
    const DownloadSetting& storeOwnSetting(qint64 projectId, const DownloadSetting& setting);

    QSettings& m_store;
    std::map<qint64, DownloadSetting> m_projects;
};
