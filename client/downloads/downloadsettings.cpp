#include "downloads/downloadsettings.h"

#include <optional>

#include <QDateTime>
#include <QDir>

#include "base/logger.h"
#include "downloads/downloadfolder.h"

namespace {

const QString kLocalFolderKey = QStringLiteral("download/local_folder");
const QString kDefaultFilterKey = QStringLiteral("download/default_filter");
const QString kDefaultRemoteSubfolderKey = QStringLiteral("download/default_remote_subfolder");
const QString kAutoDownloadKey = QStringLiteral("download/auto_download_new_projects");
const QString kProjectsGroup = QStringLiteral("download/projects");
const QString kFolder = QStringLiteral("local_folder");
const QString kFilter = QStringLiteral("filter");
const QString kSubfolder = QStringLiteral("remote_subfolder");
const QString kLastListed = QStringLiteral("last_listed");
const QString kSynchronising = QStringLiteral("synchronising");
const QString kAnnounced = QStringLiteral("announced_complete");
// How often a listed project's time is written again: not at every poll.
constexpr qint64 kListedGranularitySecs = 3600;

QString projectKey(qint64 projectId, const QString& member) {
    return QStringLiteral("%1/%2/%3").arg(kProjectsGroup).arg(projectId).arg(member);
}

// A stored text: absent is empty; anything else (a list, a number in the registry) is none.
std::optional<QString> storedText(const QSettings& store, const QString& key) {
    const QVariant value = store.value(key);
    if (!value.isValid())
        return QString();
    if (value.userType() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// "<files> <bytes>"; anything else is none.
std::optional<DownloadSettings::Completion> parseCompletion(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(' '));
    if (parts.size() != 2)
        return std::nullopt;
    bool filesOk = false;
    bool bytesOk = false;
    const DownloadSettings::Completion completion{parts[0].toLongLong(&filesOk),
                                                  parts[1].toLongLong(&bytesOk)};
    if (!filesOk || !bytesOk || completion.files < 0 || completion.bytes < 0)
        return std::nullopt;
    return completion;
}

QString completionText(const DownloadSettings::Completion& completion) {
    return QStringLiteral("%1 %2").arg(completion.files).arg(completion.bytes);
}

}  // namespace

DownloadSettings::DownloadSettings(QSettings& store, Clock clock, QObject* parent)
    : QObject(parent), m_store(store), m_clock(std::move(clock)) {
    load();
}

qint64 DownloadSettings::now() const {
    return m_clock ? m_clock() : QDateTime::currentSecsSinceEpoch();
}

void DownloadSettings::load() {
    m_store.beginGroup(kProjectsGroup);
    const QStringList groups = m_store.childGroups();
    const QStringList strays = m_store.childKeys();
    m_store.endGroup();
    auto& log = tarvolog::logger();
    for (const QString& stray : strays) {
        log.warning(QStringLiteral("DownloadSettings - the stored value %1/%2 is no project's "
                                   "setting: ignored")
                        .arg(kProjectsGroup, stray));
    }
    bool removed = false;
    for (const QString& group : groups) {
        bool ok = false;
        const qint64 id = group.toLongLong(&ok);
        const auto ignore = [&](const QString& why) {
            log.warning(QStringLiteral("DownloadSettings - the stored setting of project %1 is "
                                       "ignored: %2")
                            .arg(group, why));
            m_store.remove(kProjectsGroup + QLatin1Char('/') + group);
            removed = true;
        };
        if (!ok || id <= 0 || QString::number(id) != group) {
            ignore(QStringLiteral("its id is not a project id"));
            continue;
        }
        const std::optional<QString> folder = storedText(m_store, projectKey(id, kFolder));
        const std::optional<QString> filter = storedText(m_store, projectKey(id, kFilter));
        const std::optional<QString> subfolder = storedText(m_store, projectKey(id, kSubfolder));
        const std::optional<QString> listed = storedText(m_store, projectKey(id, kLastListed));
        const std::optional<QString> synchronising =
            storedText(m_store, projectKey(id, kSynchronising));
        if (!folder || folder->isEmpty() || !QDir::isAbsolutePath(*folder)) {
            ignore(QStringLiteral("its local folder is not an absolute path"));
            continue;
        }
        if (!filter || !subfolder) {
            ignore(QStringLiteral("its filter or remote subfolder is not a text"));
            continue;
        }
        bool listedOk = false;
        const qint64 lastListed = listed ? listed->toLongLong(&listedOk) : 0;
        if (!listedOk || lastListed < 0) {
            ignore(QStringLiteral("its time of listing is not a number"));
            continue;
        }
        if (!synchronising || (!synchronising->isEmpty() && *synchronising != QLatin1String("1"))) {
            ignore(QStringLiteral("its synchronising mark is neither \"1\" nor empty"));
            continue;
        }
        // Only what the user was told: a wrong value costs a second notice, not the setting.
        std::optional<Completion> announced;
        if (const std::optional<QString> text = storedText(m_store, projectKey(id, kAnnounced));
            text && !text->isEmpty()) {
            announced = parseCompletion(*text);
            if (!announced) {
                log.warning(QStringLiteral("DownloadSettings - the stored completion of project "
                                           "%1 is ignored: it is not \"<files> <bytes>\"")
                                .arg(id));
            }
        } else if (!text) {
            log.warning(QStringLiteral("DownloadSettings - the stored completion of project %1 "
                                       "is ignored: it is not a text")
                            .arg(id));
        }
        m_projects.emplace(id, Stored{DownloadSetting(*folder, *filter, *subfolder), lastListed,
                                      *synchronising == QLatin1String("1"), announced});
    }
    if (removed)
        m_store.sync();
}

void DownloadSettings::store(qint64 projectId, const Stored& stored) {
    m_store.setValue(projectKey(projectId, kFolder), stored.setting.localFolder());
    m_store.setValue(projectKey(projectId, kFilter), stored.setting.filter());
    m_store.setValue(projectKey(projectId, kSubfolder), stored.setting.remoteSubfolder());
    m_store.setValue(projectKey(projectId, kLastListed), QString::number(stored.lastListed));
    m_store.setValue(projectKey(projectId, kSynchronising),
                     stored.synchronising ? QStringLiteral("1") : QString());
    if (stored.announced)
        m_store.setValue(projectKey(projectId, kAnnounced), completionText(*stored.announced));
    else
        m_store.remove(projectKey(projectId, kAnnounced));
    // At once: a client killed a moment later keeps it.
    m_store.sync();
}

void DownloadSettings::forget(qint64 projectId) {
    m_projects.erase(projectId);
    m_thisRun.erase(projectId);
    m_store.remove(QStringLiteral("%1/%2").arg(kProjectsGroup).arg(projectId));
}

std::unique_ptr<QSettings> DownloadSettings::openClientSettings() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QString::fromLatin1(kOrganization),
                                       QString::fromLatin1(kApplication));
}

const DownloadSetting* DownloadSettings::ownSetting(qint64 projectId) const {
    const auto found = m_projects.find(projectId);
    return found == m_projects.end() ? nullptr : &found->second.setting;
}

const DownloadSetting& DownloadSettings::storeOwnSetting(qint64 projectId,
                                                         const DownloadSetting& setting) {
    Stored stored{setting, now(), false, std::nullopt};
    if (const auto it = m_projects.find(projectId); it != m_projects.end()) {
        stored.synchronising = it->second.synchronising;
        stored.announced = it->second.announced;
    }
    m_thisRun.insert(projectId);
    store(projectId, stored);
    return m_projects.insert_or_assign(projectId, stored).first->second.setting;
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

bool DownloadSettings::isFromThisRun(qint64 projectId) const {
    return m_thisRun.contains(projectId);
}

bool DownloadSettings::wasSynchronising(qint64 projectId) const {
    const auto it = m_projects.find(projectId);
    return it != m_projects.end() && it->second.synchronising;
}

void DownloadSettings::setSynchronising(qint64 projectId, bool synchronising) {
    const auto it = m_projects.find(projectId);
    if (it == m_projects.end() || it->second.synchronising == synchronising)
        return;
    it->second.synchronising = synchronising;
    store(projectId, it->second);
}

std::optional<DownloadSettings::Completion> DownloadSettings::announcedCompletion(
    qint64 projectId) const {
    const auto it = m_projects.find(projectId);
    return it == m_projects.end() ? std::nullopt : it->second.announced;
}

void DownloadSettings::setAnnouncedCompletion(qint64 projectId, const Completion& completion) {
    const auto it = m_projects.find(projectId);
    if (it == m_projects.end() || it->second.announced == completion)
        return;
    it->second.announced = completion;
    store(projectId, it->second);
}

void DownloadSettings::noteListed(const std::vector<qint64>& projectIds) {
    const qint64 time = now();
    const std::set<qint64> listed(projectIds.begin(), projectIds.end());
    std::vector<qint64> gone;
    for (auto& [id, stored] : m_projects) {
        if (listed.contains(id)) {
            if (time - stored.lastListed >= kListedGranularitySecs) {
                stored.lastListed = time;
                store(id, stored);
            }
        } else if (time - stored.lastListed > kForgetAfterSecs) {
            gone.push_back(id);
        }
    }
    for (const qint64 id : gone) {
        tarvolog::logger().info(
            QStringLiteral("DownloadSettings - the setting of project %1 is dropped: not listed "
                           "for 30 days")
                .arg(id));
        forget(id);
    }
    if (!gone.empty())
        m_store.sync();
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
