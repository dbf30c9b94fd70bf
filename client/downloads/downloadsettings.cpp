#include "downloads/downloadsettings.h"

#include <QDir>

#include <map>

#include "downloads/downloadfolder.h"

namespace {

const QString kLocalFolderKey = QStringLiteral("download/local_folder");
const QString kDefaultFilterKey = QStringLiteral("download/default_filter");
const QString kDefaultRemoteSubfolderKey = QStringLiteral("download/default_remote_subfolder");
const QString kAutoDownloadKey = QStringLiteral("download/auto_download_new_projects");

// The settings of projects given settings of their own during this run.
std::map<qint64, DownloadSetting>& projectSettings() {
    static std::map<qint64, DownloadSetting> settings;
    return settings;
}

}  // namespace

std::unique_ptr<QSettings> DownloadSettings::openClientSettings() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QString::fromLatin1(kOrganization),
                                       QString::fromLatin1(kApplication));
}

DownloadSetting DownloadSettings::getOrDefault(qint64 projectId,
                                               const QString& projectFileName) const {
    const auto& settings = projectSettings();
    if (const auto it = settings.find(projectId); it != settings.end())
        return it->second;
    return defaultSetting(projectId, projectFileName);
}

bool DownloadSettings::hasSaved(qint64 projectId) const {
    return projectSettings().contains(projectId);
}

DownloadSetting DownloadSettings::getSaved(qint64 projectId, const QString& projectFileName) {
    auto& settings = projectSettings();
    if (const auto it = settings.find(projectId); it != settings.end())
        return it->second;
    return settings.emplace(projectId, defaultSetting(projectId, projectFileName)).first->second;
}

void DownloadSettings::set(qint64 projectId, const DownloadSetting& setting) {
    projectSettings().insert_or_assign(projectId, setting);
}

QString DownloadSettings::localFolder() const {
    QString folder = m_store.value(kLocalFolderKey).toString();
    if (folder.isEmpty()) {
        folder = QDir::toNativeSeparators(
            QDir(QDir::homePath()).filePath(QString::fromLatin1(kProjectsFolderName)));
        m_store.setValue(kLocalFolderKey, folder);
    }
    return folder;
}

void DownloadSettings::setLocalFolder(const QString& folder) {
    m_store.setValue(kLocalFolderKey, folder);
}

QString DownloadSettings::defaultFilter() const {
    return m_store.value(kDefaultFilterKey).toString();
}

void DownloadSettings::setDefaultFilter(const QString& filter) {
    m_store.setValue(kDefaultFilterKey, filter);
}

QString DownloadSettings::defaultRemoteSubfolder() const {
    return m_store.value(kDefaultRemoteSubfolderKey).toString();
}

void DownloadSettings::setDefaultRemoteSubfolder(const QString& subfolder) {
    m_store.setValue(kDefaultRemoteSubfolderKey, subfolder);
}

bool DownloadSettings::autoDownloadNewProject() const {
    return !m_store.value(kAutoDownloadKey).toString().isEmpty();
}

void DownloadSettings::setAutoDownloadNewProject(bool on) {
    m_store.setValue(kAutoDownloadKey, on ? QStringLiteral("1") : QString());
}

DownloadSetting DownloadSettings::defaultSetting(qint64 projectId,
                                                 const QString& projectFileName) const {
    const QString folder = downloadfolder::joinNative(
        localFolder(), downloadfolder::projectFolderName(projectId, projectFileName));
    return DownloadSetting(folder, defaultFilter(), defaultRemoteSubfolder());
}

void DownloadSettings::resetRunStateForTesting() {
    projectSettings().clear();
}
