/*
 * Checks the shortening of scene names from three sides: a table of exact results, limits passed
 * explicitly, and random input for which only general properties can be stated. Without an
 * explicit limit a name gets at most 20 characters. The table pins how the cuts are spread over
 * the words, so a change to the weighing shows there first.
 */
#include "bridge/scenename.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

struct Case {
    const char* input;  // UTF-8
    const char* expected;
};

// Carries only the parameter: the TEST_P body runs once for each Case in the list below.
class ShortenSceneNameTable : public ::testing::TestWithParam<Case> {};

TEST_P(ShortenSceneNameTable, GivesTheExpectedName) {
    const Case& c = GetParam();
    EXPECT_EQ(shortenSceneName(QString::fromUtf8(c.input)).toStdString(), c.expected);
}

// Short names only have characters replaced: in "Café Nuit" the é, two bytes but one code point,
// and the space give one "_" each.
INSTANTIATE_TEST_SUITE_P(
    Names, ShortenSceneNameTable,
    ::testing::Values(Case{"", ""}, Case{"City Night", "City_Night"},
                      Case{"Caf\xc3\xa9 Nuit", "Caf__Nuit"},
                      Case{"-Kitchen--Final-", "-Kitchen--Final-"},
                      Case{"Intro_Sequence_Final_v3", "Intro_Seque_Final_v3"},
                      // A leading separator weighs 10, as a doubled one does: here it goes in
                      // the first round and stays out of the answer.
                      Case{"_Intro_Sequence_Final_v3", "Intro_Seque_Final_v3"},
                      Case{"-Warehouse_Lights_Pass_002", "Wareh_Light_Pass_002"},
                      Case{"Forest Flythrough Camera B", "Forest_Flyth_Camer_B"},
                      Case{"Warehouse_Lights_Pass_002", "Wareh_Light_Pass_002"},
                      Case{"Garage-Interior_Day_Render", "Garage-Inte_Day_Rend"},
                      Case{"Exterior_Dusk_CameraA_Take07", "Exteri_Dus_Cam_Tak07"},
                      Case{"Character_Rig_Test_2024_10_12", "CharacteRiTe20241012"},
                      Case{"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRST"},
                      Case{"a-b-c-d-e-f-g-h-i-j-k", "a-b-c-d-e-f-g-h-i-jk"},
                      Case{"01234567890123456789012345", "01234567896789012345"},
                      // A character beyond the BMP is one code point: one "_".
                      Case{"Shot\xf0\x9f\x8e\xac", "Shot_"},
                      Case{"\xf0\x9f\x8e\xac\xf0\x9f\x8e\xac", "__"}));

TEST(ShortenSceneName, ShorterLimitIsHonoured) {
    // The input has 23 characters and must come out at exactly 10, so the limit is used up and not
    // merely respected.
    EXPECT_EQ(shortenSceneName(QStringLiteral("Intro_Sequence_Final_v3"), 10).size(), 10);
    EXPECT_EQ(shortenSceneName(QStringLiteral("abc"), 0), QString());
}

// Whatever the input, the answer is short and made only of the allowed characters.
TEST(ShortenSceneName, AnyInputGivesAShortSafeName) {
    const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_-]{0,20}$"));
    const QString alphabet =
        QString::fromUtf8("abcXYZ019_- .\\/:\xc3\xa9\xe6\x97\xa5\xf0\x9f\x8e\xac");
    // Picking whole code points keeps a character beyond the BMP from being split into half a
    // surrogate pair.
    const auto codePoints = alphabet.toUcs4();
    // The fixed seed gives the same inputs on every run, so a failure can be repeated.
    QRandomGenerator rng(20240611);
    for (int round = 0; round < 2000; ++round) {
        // The upper bound is exclusive: lengths run from 0, the empty name, to 59.
        const int length = rng.bounded(0, 60);
        QVector<uint> input;
        for (int i = 0; i < length; ++i)
            input.push_back(codePoints[rng.bounded(codePoints.size())]);
        const QString name = QString::fromUcs4(input.data(), input.size());
        const QString shortened = shortenSceneName(name);
        ASSERT_TRUE(allowed.match(shortened).hasMatch())
            << name.toStdString() << " -> " << shortened.toStdString();
        // Up to the limit nothing is dropped, and each code point becomes one character. The
        // input's size counts code points, whereas name.size() would count a character beyond the
        // BMP twice.
        if (input.size() <= 20) {
            EXPECT_EQ(shortened.size(), input.size());
        }
    }
}

}  // namespace
