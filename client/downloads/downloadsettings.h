#pragma once

#include <QSettings>
#include <QString>

#include <memory>

#include "downloads/downloadsetting.h"

// The download settings: the user's defaults in the client's settings store, and for the length
// of one run the settings of each project given settings of its own. The per-project map exists
// once per run, shared by every DownloadSettings; it is never written to the store.
class DownloadSettings final {
  public:
    static constexpr const char* kOrganization = "tarvocomputing";
    static constexpr const char* kApplication = "tarvosync";
    static constexpr const char* kProjectsFolderName = "TARVOSync_projects";

    // The client's settings store: organisation "tarvocomputing", application "tarvosync", in
    // the platform's native format.
    static std::unique_ptr<QSettings> openClientSettings();

    // store must outlive this object.
    explicit DownloadSettings(QSettings& store) : m_store(store) {}
    DownloadSettings(const DownloadSettings&) = delete;
    DownloadSettings& operator=(const DownloadSettings&) = delete;

    // The project's own setting, else its default; stores nothing.
    DownloadSetting getOrDefault(qint64 projectId, const QString& projectFileName) const;
    bool hasSaved(qint64 projectId) const;
    // The project's own setting; the first call stores the default as the project's own.
    DownloadSetting getSaved(qint64 projectId, const QString& projectFileName);
    void set(qint64 projectId, const DownloadSetting& setting);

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

    // Forgets every project's own setting, as a restart of the client does (for tests).
    static void resetRunStateForTesting();

  private:
    QSettings& m_store;
};
