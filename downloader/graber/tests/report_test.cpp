// The frames a listing lacks in each image sequence, and the report's JSON.
#include "graber/report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace graber {
namespace {

// A sequence as the table writes it: its name, first and last frame, frames listed, gaps.
struct Seen {
    std::string name;
    std::int64_t first, last, frames;
    std::string missing;
    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
    *os << s.name << " " << s.first << "-" << s.last << " (" << s.frames << ") missing "
        << s.missing;
}

// frames("beauty.", 4, ".exr", {1, 2, 3}) -> beauty.0001.exr ...
std::vector<std::string> frames(const std::string& prefix, int width, const std::string& suffix,
                                std::vector<int> numbers) {
    std::vector<std::string> names;
    for (const int n : numbers) {
        std::string digits = std::to_string(n);
        if (static_cast<int>(digits.size()) < width)
            digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
        names.push_back(prefix + digits + suffix);
    }
    return names;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::vector<Seen> sequences;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Sequences : public testing::TestWithParam<Case> {};

TEST_P(Sequences, AreFoundWithTheirGaps) {
    std::vector<Seen> seen;
    for (const Sequence& s : FindSequences(GetParam().paths))
        seen.push_back({s.Name, s.First, s.Last, s.Frames, RangesText(s.Missing)});
    EXPECT_EQ(seen, GetParam().sequences);
}

INSTANTIATE_TEST_SUITE_P(
    Listings, Sequences,
    testing::Values(
        Case{"NoSequence", {"/scene.blend", "/notes.txt", "/preview.jpg"}, {}},
        Case{"Complete",
             frames("/Images/camera1/frame_", 4, ".png", {1, 2, 3, 4}),
             {{"Images/camera1/frame_####.png", 1, 4, 4, ""}}},
        // Gaps near the start, in the middle (a run of three) and near the end.
        Case{"GapsAtTheStartMiddleAndEnd",
             frames("/beauty.", 4, ".exr", {1, 3, 4, 5, 6, 10, 11, 12, 14}),
             {{"beauty.####.exr", 1, 14, 9, "2, 7\u20139, 13"}}},
        Case{"SeveralSequencesInOneFolder",
             frames("/Passes/beauty.", 4, ".exr", {1, 2, 4}) +
                 frames("/Passes/depth.", 4, ".exr", {1, 2, 3}) +
                 frames("/Passes/beauty.", 4, ".png", {7, 8, 9, 11}),
             {{"Passes/beauty.####.exr", 1, 4, 3, "3"},
              {"Passes/beauty.####.png", 7, 11, 4, "10"},
              {"Passes/depth.####.exr", 1, 3, 3, ""}}},
        // Padded to three and to four digits are two sequences; an unpadded number as wide as
        // the padding belongs to it, and unpadded numbers grow in width.
        Case{"DifferentWidths",
             frames("/a_", 3, ".png", {1, 2, 4}) +
                 frames("/a_", 4, ".png", {998, 999, 1000, 1002}) +
                 frames("/take", 0, ".jpg", {8, 9, 10, 12}),
             {{"a_####.png", 998, 1002, 4, "1001"},
              {"a_###.png", 1, 4, 3, "3"},
              {"take#.jpg", 8, 12, 4, "11"}}},
        // Digits of the extension, versions, dates and lone numbered names are no frames.
        Case{"DotsAndDigitsThatAreNoFrameNumbers",
             {"/clip.mp4", "/clip2.mp4", "/shot_v2.final.exr", "/render.2024-05-01.log",
              "/scene.v3.blend", "/id_1234567890.json", "/id_1234567891.json",
              "/id_1234567893.json", "/cam1.exr", "/cam3.exr"},
             {}},
        // The frame number is the last one before the extension, after other numbers and dots.
        Case{"NumbersBeforeTheFrameNumber",
             frames("/shot010.v002.", 4, ".denoised.exr", {1, 2, 5}),
             {{"shot010.v002.####.denoised.exr", 1, 5, 3, "3\u20134"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Report, JSONCarriesTheFiguresAndTheGaps) {
    Report report;
    report.Folder = "forest_4821";
    report.Files = 240;
    report.FilesVerified = 239;
    report.Bytes = 1288490188;
    report.BytesVerified = 1288000000;
    report.FailedCheck = {"Images/frame_\"0007\".png"};
    report.Sequences = FindSequences(frames("/Images/frame_", 4, ".png", {1, 2, 3, 4, 8, 9}));
    const nlohmann::json json = nlohmann::json::parse(ReportJSON(report));
    EXPECT_EQ(json["Folder"], "forest_4821");
    EXPECT_EQ(json["Files"], 240);
    EXPECT_EQ(json["FilesVerified"], 239);
    EXPECT_EQ(json["Bytes"], 1288490188);
    EXPECT_EQ(json["BytesVerified"], 1288000000);
    EXPECT_EQ(json["FailedCheck"], nlohmann::json::array({"Images/frame_\"0007\".png"}));
    ASSERT_EQ(json["Sequences"].size(), 1u);
    EXPECT_EQ(json["Sequences"][0]["Name"], "Images/frame_####.png");
    EXPECT_EQ(json["Sequences"][0]["Frames"], 6);
    EXPECT_EQ(json["Sequences"][0]["MissingFrames"], 3);
    EXPECT_EQ(json["Sequences"][0]["Missing"], "5\u20137");
}

TEST(Report, ManyGapsAreCutShort) {
    std::vector<int> odd;
    for (int i = 1; i < 400; i += 2)
        odd.push_back(i);
    Report report;
    report.Sequences = FindSequences(frames("/f_", 4, ".png", odd));
    const nlohmann::json json = nlohmann::json::parse(ReportJSON(report));
    EXPECT_EQ(json["Sequences"][0]["MissingFrames"], 199);
    const std::string missing = json["Sequences"][0]["Missing"];
    EXPECT_TRUE(missing.starts_with("2, 4, 6")) << missing;
    EXPECT_TRUE(missing.ends_with(", 100, \u2026")) << missing;
}

}  // namespace
}  // namespace graber
