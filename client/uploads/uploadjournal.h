#pragma once

#include <QString>
#include <QUrl>

#include <mutex>
#include <optional>
#include <vector>

// What is needed to continue an upload in a later run: where it lives on the endpoint, the file
// as it was when the upload was created, and the record's members that do not change. The
// offset is not kept: the endpoint is asked for it.
struct JournalEntry {
    QString endpoint;  // where the upload was created
    QString address;   // the upload's own address on the endpoint
    QString filePath;
    qint64 fileSize = 0;
    qint64 modifiedMs = 0;  // the file's modification time, ms since the Unix epoch
    qint64 chunkSize = 0;
    QString uuid;
    qint64 submittedProjectId = 0;
    qint64 id = 0;
    QString filename;
    qint64 createdAt = 0;

    bool operator==(const JournalEntry&) const = default;
};

// The journal of the user's unfinished uploads: one JSON file in the user's application data
// folder, readable by its owner alone, replaced whole at every change (a crash or a power cut at
// any moment leaves the previous or the new journal, never a mix). It holds no secret: the API
// key never travels with an upload. Safe to use from several threads.
class UploadJournal final {
  public:
    static constexpr const char* kFileName = "unfinished-uploads.json";
    // A journal larger than this, or with more entries, is not read (a client has a handful).
    static constexpr qint64 kMaxBytes = 4 * 1024 * 1024;
    static constexpr int kMaxEntries = 1000;

    // The journal of the user running the client: "unfinished-uploads.json" in the folder
    // "tarvocomputing/tarvosync" of the user's local application data.
    static QString defaultPath();

    explicit UploadJournal(QString path);
    UploadJournal(const UploadJournal&) = delete;
    UploadJournal& operator=(const UploadJournal&) = delete;

    const QString& path() const { return m_path; }

    // Reads the journal. A journal that cannot be read or is not one (not JSON, wrong types, too
    // large, too deep) is moved aside to "<name>.bad-<time>" and logged, and reads as empty.
    // Entries that cannot be continued safely (an address that is not on its endpoint's host, a
    // file the user cannot read or that is no regular file) are logged and left out, and the
    // journal is written without them.
    std::vector<JournalEntry> load();

    // Adds (or replaces, by uuid) and writes the journal; false when it could not be written
    // (logged: the upload goes on, but would not continue after a restart).
    bool add(const JournalEntry& entry);
    // Removes the entry and writes the journal when there was one.
    bool remove(const QString& uuid);
    std::vector<JournalEntry> entries() const;

    // Why an entry may not be continued, or none. Looks at the file without opening it for long.
    static std::optional<QString> refusal(const JournalEntry& entry);

  private:
    bool writeLocked();
    void moveAside(const QString& reason);

    const QString m_path;
    mutable std::mutex m_lock;
    std::vector<JournalEntry> m_entries;
};
