/*
 * Keeps the list of unfinished uploads in a JSON file so that they can continue after a restart.
 * load() reads and checks the file and fills m_entries; add() and remove() change that list and
 * write the whole file anew through writeLocked(), under the same lock. load() has to come first,
 * because an add() before it would replace the file with just the new entry. A file that cannot be
 * used as a whole is moved aside, while a single entry that fails refusal() is dropped and the
 * rest stay.
 */
#include "uploadjournal.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <stdexcept>

#include "base/boundedjson.h"
#include "base/logger.h"
#include "uploads/regularfile.h"
#include "uploads/uploadaddress.h"

namespace {

using Json = nlohmann::ordered_json;

// load() accepts no other number, so raising it sets existing journals aside and their uploads do
// not continue.
constexpr int kVersion = 1;

// at() throws for a missing key, where operator[] on a const object would be undefined behaviour.
// load() catches that exception together with the one thrown here.
QString text(const Json& object, const char* key) {
    const Json& value = object.at(key);
    if (!value.is_string())
        throw std::invalid_argument(std::string("\"") + key + "\" is not a text");
    return QString::fromStdString(value.get<std::string>());
}

// Takes JSON integers alone: 5 passes, 5.0 and "5" throw.
qint64 integer(const Json& object, const char* key) {
    const Json& value = object.at(key);
    if (!value.is_number_integer())
        throw std::invalid_argument(std::string("\"") + key + "\" is not an integer");
    return value.get<qint64>();
}

// Checks the form of one entry. What it throws condemns the whole journal in load(), unlike a
// reason from refusal(), which costs just the one entry.
JournalEntry entryOf(const Json& object) {
    if (!object.is_object())
        throw std::invalid_argument("an upload is not an object");
    JournalEntry entry;
    entry.endpoint = text(object, "endpoint");
    entry.address = text(object, "address");
    entry.filePath = text(object, "file_path");
    entry.fileSize = integer(object, "file_size");
    entry.modifiedMs = integer(object, "modified_ms");
    entry.chunkSize = integer(object, "chunk_size");
    entry.uuid = text(object, "uuid");
    entry.submittedProjectId = integer(object, "submitted_project_id");
    entry.id = integer(object, "id");
    entry.filename = text(object, "filename");
    entry.createdAt = integer(object, "created_at");
    // An empty file is allowed, but a chunk size of 0 is not: tus::Uploader throws for it.
    if (entry.fileSize < 0 || entry.chunkSize <= 0)
        throw std::invalid_argument("a size is out of range");
    return entry;
}

// The keys and value types must match those that entryOf() reads, or the next load() would set the
// journal aside.
Json jsonOf(const JournalEntry& entry) {
    return {
        {"endpoint", entry.endpoint.toStdString()},
        {"address", entry.address.toStdString()},
        {"file_path", entry.filePath.toStdString()},
        {"file_size", entry.fileSize},
        {"modified_ms", entry.modifiedMs},
        {"chunk_size", entry.chunkSize},
        {"uuid", entry.uuid.toStdString()},
        {"submitted_project_id", entry.submittedProjectId},
        {"id", entry.id},
        {"filename", entry.filename.toStdString()},
        {"created_at", entry.createdAt},
    };
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

}  // namespace

// The generic location is shared by applications and carries no application name, so the folder is
// added here.
QString UploadJournal::defaultPath() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(QStringLiteral("tarvocomputing/tarvosync/") +
                               QLatin1String(kFileName));
}

UploadJournal::UploadJournal(QString path) : m_path(std::move(path)) {}

// Returns why an entry may not continue, or nothing when it may. The checks on the text come
// first, and the file is touched after they pass.
std::optional<QString> UploadJournal::refusal(const JournalEntry& entry) {
    const QUrl endpoint(entry.endpoint, QUrl::StrictMode);
    const QUrl address(entry.address, QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    if (!endpoint.isValid() || !address.isValid() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        !sameOrigin(endpoint, address)) {
        return QStringLiteral("its address %1 is not on the host of its endpoint %2")
            .arg(entry.address, entry.endpoint);
    }
    // An address without a project id gives an empty optional, which differs from any id and is
    // refused too. With ".../files/4821-a1b2c3" the entry's id must be 4821.
    if (projectIdFromUploadAddress(entry.address) != entry.id)
        return QStringLiteral("its address %1 is not one of project %2")
            .arg(entry.address)
            .arg(entry.id);
    // A relative path would depend on the working directory of the run that reads it.
    if (entry.filePath.isEmpty() || !QFileInfo(entry.filePath).isAbsolute())
        return QStringLiteral("its file %1 is not an absolute path").arg(entry.filePath);
    if (const std::optional<QString> kind = nonRegularFileKind(entry.filePath))
        return notRegularFileMessage(entry.filePath, *kind);
    // A missing file is no refusal: its upload becomes an error the user sees.
    if (QFileInfo::exists(entry.filePath)) {
        QFile file;
        QString error;
        // A trial opening: the handle closes with the local QFile, and the upload has to open the
        // file again.
        if (!openRegularFile(entry.filePath, file, &error))
            return error;
    }
    return std::nullopt;
}

std::vector<JournalEntry> UploadJournal::load() {
    std::lock_guard locker(m_lock);
    // Emptied first, so that each early return below leaves the list in memory as empty as the one
    // returned.
    m_entries.clear();
    QFile file(m_path);
    if (!file.exists())
        return {};
    auto& log = tarvolog::logger();
    // A FIFO in its place would hold the start in open() until a writer comes.
    if (const std::optional<QString> kind = nonRegularFileKind(m_path)) {
        moveAside(QStringLiteral("it is ") + *kind + QStringLiteral(", not a regular file"));
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        moveAside(QStringLiteral("it cannot be read: ") + file.errorString());
        return {};
    }
    if (file.size() > kMaxBytes) {
        file.close();  // Windows renames no open file
        moveAside(QStringLiteral("it is larger than %1 bytes").arg(kMaxBytes));
        return {};
    }
    // The read has its own bound, so a file that grows after the size check still cannot fill the
    // memory.
    const QByteArray content = file.read(kMaxBytes + 1);
    // Closed before the parsing, because a failure there renames the file.
    file.close();
    // Collected apart from m_entries: if the third upload is malformed, the two before it are not
    // kept either.
    std::vector<JournalEntry> read;
    try {
        const Json journal = parseBoundedJson(content);
        if (!journal.is_object() || integer(journal, "version") != kVersion)
            throw std::invalid_argument("it is not a journal of this version");
        const Json& uploads = journal.at("uploads");
        if (!uploads.is_array() || uploads.size() > static_cast<size_t>(kMaxEntries))
            throw std::invalid_argument("its uploads are not a list of at most 1000");
        for (const Json& upload : uploads)
            read.push_back(entryOf(upload));
    } catch (const std::exception& e) {
        moveAside(QString::fromUtf8(e.what()));
        return {};
    }
    bool refused = false;
    for (const JournalEntry& entry : read) {
        // Compared with the accepted entries, so the first valid one of a uuid wins. If the first
        // was refused, a second with the same uuid still gets its chance.
        const bool duplicate =
            std::any_of(m_entries.begin(), m_entries.end(),
                        [&](const JournalEntry& e) { return e.uuid == entry.uuid; });
        std::optional<QString> why =
            duplicate ? std::optional<QString>(QStringLiteral("it is there twice"))
                      : refusal(entry);
        if (why) {
            log.error(QStringLiteral("UploadJournal.load() - upload %1 of %2 refused: %3")
                          .arg(entry.uuid, m_path, *why));
            refused = true;
            continue;
        }
        m_entries.push_back(entry);
    }
    // Writes the file without the refused entries, so they are not reported again at the next
    // start. A failed write is logged and does not change what is returned.
    if (refused)
        writeLocked();
    return m_entries;
}

// Called by load() with the lock held and the file closed. The time in the name, down to
// milliseconds, keeps earlier set-aside journals apart, since QFile::rename() does not overwrite
// an existing file.
void UploadJournal::moveAside(const QString& reason) {
    const QString aside =
        m_path + QStringLiteral(".bad-") +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz"));
    const bool moved = QFile::rename(m_path, aside);
    tarvolog::logger().error(
        QStringLiteral("UploadJournal.load() - the journal of unfinished uploads %1 is not "
                       "readable (%2): %3; no upload continues")
            .arg(m_path, reason,
                 moved ? QStringLiteral("kept as ") + aside
                       : QStringLiteral("it could not be moved aside, it is replaced")));
    // If the renaming fails the content is given up, so that the next load() does not meet the
    // same file again.
    if (!moved)
        QFile::remove(m_path);
}

// An entry with a known uuid is replaced where it stands, so the order is kept. On false the entry
// is still in memory and goes out with the next write that succeeds.
bool UploadJournal::add(const JournalEntry& entry) {
    std::lock_guard locker(m_lock);
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const JournalEntry& e) { return e.uuid == entry.uuid; });
    if (it != m_entries.end())
        *it = entry;
    else
        m_entries.push_back(entry);
    return writeLocked();
}

// An unknown uuid counts as success and leaves the disk alone. On false the entry is gone from
// memory, but the file on disk may still list it.
bool UploadJournal::remove(const QString& uuid) {
    std::lock_guard locker(m_lock);
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const JournalEntry& e) { return e.uuid == uuid; });
    if (it == m_entries.end())
        return true;
    m_entries.erase(it);
    return writeLocked();
}

std::vector<JournalEntry> UploadJournal::entries() const {
    std::lock_guard locker(m_lock);
    return m_entries;
}

// The caller must hold m_lock, as this reads m_entries without taking it. The file is written
// whole each time, even for one changed entry.
bool UploadJournal::writeLocked() {
    Json uploads = Json::array();
    for (const JournalEntry& entry : m_entries)
        uploads.push_back(jsonOf(entry));
    const Json journal = {{"version", kVersion}, {"uploads", uploads}};
    const QByteArray bytes = QByteArray::fromStdString(journal.dump(1));

    auto fail = [this](const QString& why) {
        tarvolog::logger().error(
            QStringLiteral("UploadJournal - could not write %1: %2; the unfinished uploads would "
                           "not continue after a restart")
                .arg(m_path, why));
        return false;
    };
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
        return fail(QStringLiteral("its folder cannot be made"));
    // The new journal is written beside the old one, flushed, then renamed over it.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    // Only its owner reads it: it names the user's files.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write counts as a failure. Returning without commit() makes QSaveFile discard its
    // temporary file, so the old journal stays as it was.
    if (file.write(bytes) != bytes.size())
        return fail(file.errorString());
    if (!file.commit())
        return fail(file.errorString());
    return true;
}
