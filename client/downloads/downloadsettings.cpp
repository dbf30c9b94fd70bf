#include "downloads/downloadsettings.h"

#include <QDir>

#include "downloads/downloadfolder.h"

namespace {

const QString kLocalFolderKey = QStringLiteral("download/local_folder");
const QString kDefaultFilterKey = QStringLiteral("download/default_filter");
const QString kDefaultRemoteSubfolderKey = QStringLiteral("download/default_remote_subfolder");
const QString kAutoDownloadKey = QStringLiteral("download/auto_download_new_projects");

}  // namespace

std::unique_ptr<QSettings> DownloadSettings::openClientSettings() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QString::fromLatin1(kOrganization),
                                       QString::fromLatin1(kApplication));
}

const DownloadSetting* DownloadSettings::ownSetting(qint64 projectId) const {
    const auto found = m_projects.find(projectId);
    return found == m_projects.end() ? nullptr : &found->second;
}

const DownloadSetting& DownloadSettings::storeOwnSetting(qint64 projectId,
                                                         const DownloadSetting& setting) {
    return m_projects.insert_or_assign(projectId, setting).first->second;
}

DownloadSetting DownloadSettings::getOrDefault(qint64 projectId,
                                               const QString& projectFileName) const {
    if (const DownloadSetting* own = ownSetting(projectId))
        return *own;
    return defaultSetting(projectId, projectFileName);
}

bool DownloadSettings::hasSaved(qint64 projectId) const {
    return ownSetting(projectId) != nullptr;
}

DownloadSetting DownloadSettings::getSaved(qint64 projectId, const QString& projectFileName) {
    if (const DownloadSetting* own = ownSetting(projectId))
        return *own;
    return storeOwnSetting(projectId, defaultSetting(projectId, projectFileName));
}

void DownloadSettings::set(qint64 projectId, const DownloadSetting& setting) {
    const DownloadSetting stored = storeOwnSetting(projectId, setting);
    emit projectSettingChanged(projectId, stored, QPrivateSignal{});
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
