#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What a run leaves in the local folder, for the user who will not count frames: the listed
// files checked on disk, and the numbered frames that the listing itself lacks (a frame the farm
// never produced) in each image sequence.
namespace graber {

// Files of one folder whose names differ only by a frame number: beauty.0001.exr,
// beauty.0002.exr... The number is the last run of digits before the name's extension.
struct Sequence {
    std::string Name;  // the folder's path and the name with "#" for each digit of the number
    std::int64_t First = 0;
    std::int64_t Last = 0;
    std::int64_t Frames = 0;  // listed frames between First and Last
    std::vector<std::pair<std::int64_t, std::int64_t>> Missing;  // ranges, both ends included
};

// The sequences among paths ("/"-separated, as listed), sorted by name. Three frames at least
// make a sequence; numbers padded to different widths make different sequences, an unpadded
// number that is as wide as a padded sequence's belongs to it (0999, 1000).
std::vector<Sequence> FindSequences(const std::vector<std::string>& paths);

// "101–103, 120": the ranges with an en dash, a single frame alone.
std::string RangesText(const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges);

struct Report {
    std::string Folder;      // the remote folder (and subfolder) the report is about
    std::int64_t Files = 0;  // listed files that the filter selects
    std::int64_t FilesVerified = 0;
    std::int64_t Bytes = 0;
    std::int64_t BytesVerified = 0;
    // Files that failed their check after download (and will be fetched again), local paths
    // below the local folder with "/".
    std::vector<std::string> FailedCheck;
    std::vector<Sequence> Sequences;
};

// The report as the JSON object of the final progress line's "Report" member.
std::string ReportJSON(const Report& report);

}  // namespace graber
