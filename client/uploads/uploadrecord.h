#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <exception>
#include <nlohmann/json.hpp>
#include <vector>

// The state of one upload of the run, keyed by its uuid.
struct UploadRecord {
    static inline const QString kUploading = QStringLiteral("uploading");
    static inline const QString kUploaded = QStringLiteral("uploaded");
    static inline const QString kError = QStringLiteral("error");

    QString status = kUploading;
    qint64 submittedProjectId = 0;  // the project the upload was validated for
    qint64 id = 0;                  // the project read from the upload's address
    QString filename;
    qint64 fileSize = 0;
    qint64 offset = 0;  // bytes the endpoint holds
    QString uuid;
    qint64 createdAt = 0;  // seconds since the Unix epoch
    // The failure that ended the upload; kept in memory only, never sent or shown.
    std::exception_ptr exception;

    // Every member but exception, in the order above: the answer given to a plugin.
    nlohmann::ordered_json toJson() const;
};

// Upload records by uuid, in the order in which they were entered.
class UploadMap {
  public:
    using const_iterator = std::vector<UploadRecord>::const_iterator;

    const_iterator begin() const { return m_records.begin(); }
    const_iterator end() const { return m_records.end(); }
    int size() const { return static_cast<int>(m_records.size()); }
    bool isEmpty() const { return m_records.empty(); }

    bool contains(const QString& uuid) const { return find(uuid) != nullptr; }
    const UploadRecord* find(const QString& uuid) const;
    UploadRecord* find(const QString& uuid);
    // Appends the record, or replaces the one with the same uuid where it stands.
    void insert(const UploadRecord& record);
    QStringList keys() const;

  private:
    std::vector<UploadRecord> m_records;
};

Q_DECLARE_METATYPE(UploadRecord)
Q_DECLARE_METATYPE(UploadMap)
