/*
 * Pins the exact strings and numbers shown for costs, transfer rates, statuses and upload
 * progress. Each test feeds literal inputs to a pure function and compares the result, so no
 * fixture or call order is involved.
 */
#include <gtest/gtest.h>

#include "ui/displaytext.h"

namespace {

TEST(DisplayText, CostRoundsHalvesToTheEvenNeighbour) {
    const std::pair<double, const char*> cases[] = {
        {12.5, "12 TC"}, {13.5, "14 TC"}, {0.5, "0 TC"},    {1.5, "2 TC"},  {12.49, "12 TC"},
        {12.51, "13 TC"}, {7.0, "7 TC"},  {-0.4, "0 TC"},   {-2.5, "-2 TC"}, {1234567.5, "1234568 TC"},
    };
    // Ties go to the even whole number, so 12.5 gives 12 but 13.5 gives 14, and -0.4 must print
    // without a minus sign.
    for (const auto& [credits, shown] : cases)
        EXPECT_EQ(displaytext::cost(credits), QString::fromUtf8(shown)) << credits;
}

TEST(DisplayText, RateInMebibytesWithTwoDecimals) {
    EXPECT_EQ(displaytext::rate(1.5 * 1024 * 1024), "1.50 MB/s");
    EXPECT_EQ(displaytext::rate(0), "0.00 MB/s");
    EXPECT_EQ(displaytext::rate(891289.6), "0.85 MB/s");
    EXPECT_EQ(displaytext::rate(512.5), "0.00 MB/s");
}

// Each letter after a space or underscore is raised as well, but "inprogress" has its own wording.
TEST(DisplayText, StatusesInTitleCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"inprogress", "In progress"}, {"finished", "Finished"},   {"removed", "Removed"},
        {"QUEUED", "Queued"},          {"on hold", "On Hold"},     {"paused_by_user", "Paused_By_User"},
        {"", ""},                      {"übertragen", "Übertragen"},
    };
    for (const auto& [status, shown] : cases)
        EXPECT_EQ(displaytext::renderingStatus(QString::fromUtf8(status)), QString::fromUtf8(shown));
}

TEST(DisplayText, UploadPercentIsCutAndCapped) {
    struct Case {
        qint64 offset, size;
        bool uploaded;
        int percent;
    };
    // Percentages are cut, so 2 of 3 gives 66, and a zero size gives 100 only once uploaded.
    const Case cases[] = {
        {1, 3, false, 33},   {2, 3, false, 66},   {3, 3, true, 100},   {3, 3, false, 100},
        {0, 10, false, 0},   {15, 10, false, 100}, {0, 0, false, 0},    {0, 0, true, 100},
        {-5, 10, false, 0},  {999999999, 1000000000, false, 99},
    };
    for (const Case& c : cases)
        EXPECT_EQ(displaytext::uploadPercent(c.offset, c.size, c.uploaded), c.percent)
            << c.offset << "/" << c.size;
}

}  // namespace
