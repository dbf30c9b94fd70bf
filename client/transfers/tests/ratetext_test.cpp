/*
 * Checks parseRate against a table of accepted and refused texts, then sends rates through
 * rateSettingText and back and pins a few display texts.
 */
#include "transfers/ratetext.h"

#include <gtest/gtest.h>

TEST(RateText, ReadsTheFormsOfTheDownloaderOption) {
    // Blanks around a text are trimmed, those inside it are refused; 3 << 19 is 1.5 MiB.
    const std::vector<std::pair<QString, std::optional<qint64>>> cases = {
        {"0", 0},
        {"20M", 20 << 20},
        {"512k", 512 << 10},
        {"1.5M", 3 << 19},
        {"2G", qint64{2} << 30},
        {" 7 ", 7},
        {"-5M", std::nullopt},
        {"", std::nullopt},
        {"fast", std::nullopt},
        {"5 M", std::nullopt},
        {"1.2.3", std::nullopt},
        {"M", std::nullopt},
        {"5T", std::nullopt},
        {"99999999999G", std::nullopt}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parseRate(text), expected) << text.toStdString();
}

TEST(RateText, SettingTextReadsBackTheSameValue) {
    // 3 << 19 has to travel as "1536K" and 1234567 as plain digits, since neither is a whole
    // number of the larger units.
    for (const qint64 rate : {qint64{0}, qint64{1000}, qint64{512} << 10, qint64{20} << 20,
                              qint64{3} << 19, qint64{2} << 30, qint64{1234567}}) {
        EXPECT_EQ(parseRate(rateSettingText(rate)), rate) << rateSettingText(rate).toStdString();
    }
    EXPECT_EQ(rateSettingText(20 << 20), "20M");
    EXPECT_EQ(rateDisplayText(20 << 20), "20 MB/s");
    EXPECT_EQ(rateDisplayText(12.44 * (1 << 20)), "12.4 MB/s");
    EXPECT_EQ(rateDisplayText(512 << 10), "512 KB/s");
    EXPECT_EQ(rateDisplayText(0), "0 MB/s");
}
