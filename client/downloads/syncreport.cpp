/*
 * Reads the report carried by a JSON progress line into a folder record and sums the folder
 * records into project totals. Small helpers look up a member, check its JSON type and throw
 * std::invalid_argument on a mismatch, so the parser returns a complete record or none at all. The
 * totals walk the folder map on each call, so they follow a change to it at once.
 */
#include "downloads/syncreport.h"

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "graberprotocol.h"

namespace {

using Json = nlohmann::ordered_json;

// The reference points into object, so it must not outlive it.
const Json& member(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end())
        throw std::invalid_argument(std::string("the report has no \"") + name + "\"");
    return *found;
}

// Accepts integers only: 3 passes, 3.0 and "3" throw. A negative number is not refused.
qint64 count(const Json& object, const char* name) {
    const Json& value = member(object, name);
    if (!value.is_number_integer())
        throw std::invalid_argument(std::string("the report's \"") + name + "\" is no number");
    return value.get<qint64>();
}

QString text(const Json& object, const char* name) {
    const Json& value = member(object, name);
    if (!value.is_string())
        throw std::invalid_argument(std::string("the report's \"") + name + "\" is no text");
    return QString::fromStdString(value.get<std::string>());
}

}  // namespace

qint64 SyncReport::files() const {
    qint64 n = 0;
    for (const auto& [name, folder] : folders)
        n += folder.files;
    return n;
}

qint64 SyncReport::filesVerified() const {
    qint64 n = 0;
    for (const auto& [name, folder] : folders)
        n += folder.filesVerified;
    return n;
}

qint64 SyncReport::bytes() const {
    qint64 n = 0;
    for (const auto& [name, folder] : folders)
        n += folder.bytes;
    return n;
}

qint64 SyncReport::bytesVerified() const {
    qint64 n = 0;
    for (const auto& [name, folder] : folders)
        n += folder.bytesVerified;
    return n;
}

// The first test matters for an empty report, where 0 == 0 would count as complete. Folders with 3
// of 3 and 1 of 2 files verified give 4 against 5: not complete.
bool SyncReport::complete() const {
    return files() > 0 && filesVerified() == files();
}

std::optional<SyncReport::Folder> SyncReport::folderFromJson(const Json& record, QString& folder) {
    using namespace graberprotocol;
    if (!record.is_object())
        return std::nullopt;
    const auto found = record.find(kReport);
    if (found == record.end())
        return std::nullopt;
    const Json& report = *found;
    if (!report.is_object())
        throw std::invalid_argument("the report is not an object");
    // Written before the other members are read, so folder is already changed if one of them
    // throws.
    folder = text(report, kReportFolder);
    Folder out;
    out.files = count(report, kReportFiles);
    out.filesVerified = count(report, kReportFilesVerified);
    out.bytes = count(report, kReportBytes);
    out.bytesVerified = count(report, kReportBytesVerified);
    const Json& failed = member(report, kReportFailedCheck);
    const Json& sequences = member(report, kReportSequences);
    // Checked before the loops, because iterating a JSON object would walk its values and a string
    // would pass as one element.
    if (!failed.is_array() || !sequences.is_array())
        throw std::invalid_argument("the report's lists are not lists");
    for (const Json& path : failed) {
        if (!path.is_string())
            throw std::invalid_argument("the report's failed file is no text");
        out.failedCheck << QString::fromStdString(path.get<std::string>());
    }
    for (const Json& s : sequences) {
        if (!s.is_object())
            throw std::invalid_argument("the report's sequence is not an object");
        // Filled by position in the field order of Sequence; four neighbours are qint64, so a swap
        // would still compile.
        out.sequences.push_back({text(s, "Name"), count(s, "First"), count(s, "Last"),
                                 count(s, "Frames"), count(s, "MissingFrames"),
                                 text(s, "Missing")});
    }
    return out;
}
