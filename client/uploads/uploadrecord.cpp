/*
 * Turns a record into JSON and keeps the records in a vector that is searched by uuid from the
 * front, which preserves their order at the price of lookups that slow down as uploads add up.
 */
#include "uploadrecord.h"

#include <algorithm>

nlohmann::ordered_json UploadRecord::toJson() const {
    return {
        {"status", status.toStdString()},
        {"submitted_project_id", submittedProjectId},
        {"id", id},
        {"filename", filename.toStdString()},
        {"file_size", fileSize},
        {"offset", offset},
        {"uuid", uuid.toStdString()},
        {"created_at", createdAt},
    };
}

const UploadRecord* UploadMap::find(const QString& uuid) const {
    const auto it = std::find_if(m_records.begin(), m_records.end(),
                                 [&](const UploadRecord& r) { return r.uuid == uuid; });
    return it == m_records.end() ? nullptr : &*it;
}

UploadRecord* UploadMap::find(const QString& uuid) {
    // as_const selects the const overload, without which this would call itself. Casting the const
    // away is valid because the map is not const here.
    return const_cast<UploadRecord*>(std::as_const(*this).find(uuid));
}

void UploadMap::insert(const UploadRecord& record) {
    if (UploadRecord* existing = find(record.uuid)) {
        *existing = record;
    } else {
        // Appending may move the vector's storage, so pointers from an earlier find() must not be
        // used afterwards.
        m_records.push_back(record);
    }
}

QStringList UploadMap::keys() const {
    QStringList keys;
    keys.reserve(size());
    for (const UploadRecord& record : m_records)
        keys.append(record.uuid);
    return keys;
}
