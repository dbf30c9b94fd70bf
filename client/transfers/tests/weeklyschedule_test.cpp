/*
 * Feeds lines to WeeklySchedule::parse and checks both outcomes: refused ones with the start of
 * their message, and valid ones that lines() writes back unchanged.
 */
#include "transfers/weeklyschedule.h"

#include <gtest/gtest.h>

namespace {

// error is matched as the beginning of the message, so the wording after it is free to change.
struct Bad {
    QStringList lines;
    QString error;
};

TEST(WeeklySchedule, MalformedOrOverlappingRangesAreRefusedWithTheirLine) {
    // A case has one defect, such as a missing leading zero or a span of days that runs backwards.
    // Where a good line comes first, the message has to name range 2.
    const std::vector<Bad> cases = {
        {{"mon-fri 9:00-19:00 10M 0"},
         "Schedule range 1 (\"mon-fri 9:00-19:00 10M 0\"): write it as"},
        {{"mon-fry 09:00-19:00 10M 0"},
         "Schedule range 1 (\"mon-fry 09:00-19:00 10M 0\"): the days"},
        {{"fri-mon 09:00-19:00 10M 0"},
         "Schedule range 1 (\"fri-mon 09:00-19:00 10M 0\"): the days"},
        {{"mon 25:00-26:00 10M 0"}, "Schedule range 1 (\"mon 25:00-26:00 10M 0\"): not a time"},
        {{"mon 09:00-09:00 10M 0"},
         "Schedule range 1 (\"mon 09:00-09:00 10M 0\"): the range is empty"},
        {{"sat 10:00-12:00 5M 1M", "mon 09:00-19:00 -1M 0"},
         "Schedule range 2 (\"mon 09:00-19:00 -1M 0\"): a cap"},
        {{"mon-fri 09:00-19:00 10M 0", "wed 18:00-20:00 1M 1M"}, "Schedule ranges 1 and 2 overlap"},
        // Across midnight into the next day's range, and Sunday night into Monday.
        {{"tue 22:00-06:00 10M 0", "wed 05:00-07:00 1M 1M"}, "Schedule ranges 1 and 2 overlap"},
        {{"mon 00:00-01:00 10M 0", "sun 23:00-00:30 1M 1M"}, "Schedule ranges 1 and 2 overlap"},
    };
    for (const Bad& bad : cases) {
        QString error;
        EXPECT_FALSE(WeeklySchedule::parse(bad.lines, &error)) << bad.lines.join("|").toStdString();
        EXPECT_TRUE(error.startsWith(bad.error)) << error.toStdString();
    }
}

TEST(WeeklySchedule, TextReadsBack) {
    // Ranges may touch: Sunday's ends on Monday at 06:00, where the last line begins. The lines
    // are already in the form that lines() writes, with spans, lists and a mix of both.
    const QStringList lines = {"mon-fri 09:00-19:00 10M 0", "sat,sun 22:00-06:00 0 512K",
                               "tue,thu 19:00-21:00 1M 1M", "mon-wed,fri 06:00-07:00 1K 2K"};
    QString error;
    const auto schedule = WeeklySchedule::parse(lines, &error);
    ASSERT_TRUE(schedule) << error.toStdString();
    EXPECT_EQ(schedule->lines(), lines);
    // One range equals the working hours, but the others make it a different schedule.
    EXPECT_FALSE(schedule->isWorkingHours());
    EXPECT_TRUE(WeeklySchedule::workingHours(1, 2).isWorkingHours());
    EXPECT_EQ(WeeklySchedule::workingHours(10 << 20, 0).lines(),
              QStringList{"mon-fri 09:00-19:00 10M 0"});
}

}  // namespace
