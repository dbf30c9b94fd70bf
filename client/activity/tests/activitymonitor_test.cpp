/*
 * Drives the monitor with a fake source and a fake clock, so minutes of user activity pass without
 * waiting. The fixture's tests set the next sample, let hold() advance the clock and poll in
 * one-second steps, then compare the state, the recorded signals or the log file. Settings are
 * real and live in a temporary directory, so an edit in a test takes the same path through the
 * store as one in the client. The plain tests at the end check application matching, cap
 * calculation and the settings store without a monitor.
 */
#include "activity/activitymonitor.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "activity/activityapplications.h"
#include "activity/activitycaps.h"
#include "base/logger.h"
#include "fakeactivity.h"

using namespace std::chrono_literals;
using Kind = ActivityState::Kind;

namespace {

// The members' order matters: the directory comes before the settings file inside it, and the
// monitor after the source, settings and clock it refers to. Destruction runs in reverse, so the
// monitor goes before them, and the spy before the monitor.
class ActivityMonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // Logging starts before the monitor does, so that lines from its very first read also land
        // in this test's own log.
        ASSERT_TRUE(tarvolog::initLogging(m_dir.filePath("log")));
        m_monitor.start();
    }

    // The source says `sample` for `time`, read once a second.
    void hold(std::chrono::milliseconds time) {
        // The clock moves before the read, so hold(3s) reads at 1, 2 and 3 s. A new state is first
        // seen at 1 s and has held for the required 2 s at the third read, which makes 3 s the
        // shortest hold that brings a change. hold() does not return to an event loop, so the
        // monitor's own timer adds no reads in between.
        for (auto passed = 0ms; passed < time; passed += 1000ms) {
            m_clock.advance(1000ms);
            m_monitor.poll();
        }
    }

    // Replaces the process name alone; idle time, lock and status stay as the test last set them.
    void front(const QString& process) { m_source.next.activeProcess = process; }

    std::vector<ActivityState> changes() const {
        std::vector<ActivityState> states;
        // The spy keeps signal arguments as QVariant; value<ActivityState>() relies on the
        // Q_DECLARE_METATYPE beside the type.
        for (const QList<QVariant>& call : m_spy)
            states.push_back(call.at(0).value<ActivityState>());
        return states;
    }

    std::string log() const {
        QFile file(tarvolog::logFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    QTemporaryDir m_dir;
    QSettings m_store{m_dir.filePath("settings.ini"), QSettings::IniFormat};
    ActivitySettings m_settings{m_store};
    FakeActivitySource m_source;
    FakeActivityClock m_clock;
    ActivityMonitor m_monitor{m_source, m_settings, m_clock};
    QSignalSpy m_spy{&m_monitor, &ActivityMonitor::stateChanged};
};

const ActivityState kSchedule{};
const ActivityState kBlender{Kind::Working, QStringLiteral("Blender")};
const ActivityState kAway{Kind::Away, {}};

// Counted from the start, Blender takes over at 3 s. The browser is seen from 4 s and has settled
// at 6 s, but must wait until 8 s, 5 s after the last change. Away follows at 13 s in the same
// way.
TEST_F(ActivityMonitorTest, EveryTransitionWithinFiveSecondsOfTheSwitch) {
    front(QStringLiteral("blender"));
    hold(3s);
    EXPECT_EQ(m_monitor.state(), kBlender);

    front(QStringLiteral("firefox-esr"));
    hold(5s);
    EXPECT_EQ(m_monitor.state(), kSchedule);

    m_source.next.sinceLastInput = 10min;
    hold(5s);
    EXPECT_EQ(m_monitor.state(), kAway);

    // Input comes back in the same read in which the lock appears: the reason for being away
    // changes, the state does not. That is why kAway stands in the expected changes just once.
    m_source.next.sinceLastInput = 0ms;
    m_source.next.locked = true;
    hold(5s);
    EXPECT_EQ(m_monitor.state(), kAway);

    m_source.next.locked = false;
    front(QStringLiteral("houdinifx"));
    hold(5s);
    EXPECT_EQ(m_monitor.state(), (ActivityState{Kind::Working, QStringLiteral("Houdini")}));

    std::vector<ActivityState> expected{
        kBlender, kSchedule, kAway, {Kind::Working, QStringLiteral("Houdini")}};
    EXPECT_EQ(changes(), expected);
    EXPECT_NE(log().find("ActivityMonitor - now While I work: Houdini"), std::string::npos);
}

// Pins the edge of the away limit: 599 s without input is still the schedule, exactly 600 s counts
// as away. The first part holds for 10 s so that a wrong state would have had time to settle.
TEST_F(ActivityMonitorTest, NineMinutesFiftyNineWithoutInputIsNotAway) {
    m_source.next.sinceLastInput = 9min + 59s;
    hold(10s);
    EXPECT_EQ(m_monitor.state(), kSchedule);
    m_source.next.sinceLastInput = 10min;
    hold(3s);
    EXPECT_EQ(m_monitor.state(), kAway);
}

TEST_F(ActivityMonitorTest, AQuickLookAtAnotherWindowChangesNothing) {
    front(QStringLiteral("blender"));
    hold(3s);
    ASSERT_EQ(m_monitor.state(), kBlender);
    // The browser is seen at 4, 7, 10, 13 and 16 s. From 8 s on the 5 s spacing after the change
    // to Blender no longer blocks anything, so the later rounds show that the settling time alone
    // holds the state. The looks add up to 5 s, yet must not be summed: each return to Blender
    // starts the count again.
    for (int i = 0; i < 5; ++i) {  // a second in the browser, two back in Blender, five times
        front(QStringLiteral("firefox"));
        hold(1s);
        front(QStringLiteral("blender"));
        hold(2s);
    }
    EXPECT_EQ(changes(), std::vector<ActivityState>{kBlender});
}

TEST_F(ActivityMonitorTest, ChangesNeverFollowEachOtherWithinFiveSeconds) {
    front(QStringLiteral("blender"));
    hold(3s);
    ASSERT_EQ(m_monitor.state(), kBlender);
    front(QStringLiteral("firefox"));
    hold(3s);  // held 3 s, but only 3 s after the change to Blender
    EXPECT_EQ(m_monitor.state(), kBlender);
    // Reads at 7 and 8 s. The change to Blender came at 3 s, so the second read is exactly 5 s
    // later, and that is already enough.
    hold(2s);
    EXPECT_EQ(m_monitor.state(), kSchedule);
}

TEST_F(ActivityMonitorTest, TheListEditedLive) {
    front(QStringLiteral("Nuke13.2"));
    hold(3s);
    ASSERT_EQ(m_monitor.state(), (ActivityState{Kind::Working, QStringLiteral("Nuke")}));

    // A copy, since options() returns a reference to the settings' own struct, which setOptions()
    // replaces. The same copy is edited again below, so "nuke" stays off the list when "krita"
    // joins it.
    ActivityOptions options = m_settings.options();
    options.applications.removeAll(QStringLiteral("nuke"));
    m_settings.setOptions(options);
    // The window in front has not changed, so the new state can come from the edited list alone.
    hold(5s);
    EXPECT_EQ(m_monitor.state(), kSchedule);

    options.applications << QStringLiteral("krita");
    m_settings.setOptions(options);
    front(QStringLiteral("krita"));
    hold(5s);
    // An entry outside the default list gets a display name too: here the entry with a capital
    // first letter.
    EXPECT_EQ(m_monitor.state(), (ActivityState{Kind::Working, QStringLiteral("Krita")}));
}

TEST_F(ActivityMonitorTest, OffMeansTheScheduleAtOnceAndTheSourceUnread) {
    m_source.next.locked = true;
    hold(3s);
    ASSERT_EQ(m_monitor.state(), kAway);

    ActivityOptions options = m_settings.options();
    options.enabled = false;
    m_settings.setOptions(options);
    // Checked without a poll in between: changed() is emitted inside setOptions(), and the monitor
    // must react to it there. The change to Away has only just happened, so switching off also
    // skips the settling time and the 5 s spacing.
    EXPECT_EQ(m_monitor.state(), kSchedule);
    // Taken after the switch, so that any read during the next 20 s shows as a difference.
    const int read = m_source.samples;
    hold(20s);
    EXPECT_EQ(m_source.samples, read);
    EXPECT_EQ(m_monitor.state(), kSchedule);

    options.enabled = true;
    m_settings.setOptions(options);
    hold(5s);
    EXPECT_EQ(m_monitor.state(), kAway);
}

TEST_F(ActivityMonitorTest, AFailingSourceFallsBackWithOneLogLineAndComesBack) {
    front(QStringLiteral("blender"));
    hold(3s);
    ASSERT_EQ(m_monitor.state(), kBlender);
    QSignalSpy availability(&m_monitor, &ActivityMonitor::availabilityChanged);

    m_source.throws = true;
    // A single read is enough: the fallback to the schedule comes 1 s after the change to Blender
    // and waits for neither the settling time nor the spacing.
    hold(1s);
    EXPECT_EQ(m_monitor.state(), kSchedule);
    EXPECT_FALSE(m_monitor.available());
    hold(30s);
    // The failure changes its form, from an exception to a Failed status with another reason,
    // without a good sample in between. It must count as the same outage, so "(lost)" may not
    // appear in the log.
    m_source.throws = false;
    m_source.next.status = ActivitySample::Status::Failed;
    m_source.next.reason = QStringLiteral("lost");
    hold(30s);
    const std::string text = log();
    const std::string line =
        "ActivityMonitor - the activity source failed (display gone): the "
        "schedule alone applies";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    // The first and the last occurrence are at the same place, so the line is there exactly once.
    EXPECT_EQ(text.find(line), text.rfind(line));
    EXPECT_EQ(text.find("(lost)"), std::string::npos);

    m_source.next.status = ActivitySample::Status::Ok;
    // Recovery goes through the normal settling time, hence three reads; the fake still names
    // "blender" as the process in front.
    hold(3s);
    EXPECT_TRUE(m_monitor.available());
    EXPECT_EQ(m_monitor.state(), kBlender);
    EXPECT_NE(log().find("ActivityMonitor - the activity source answers again"), std::string::npos);
}

TEST_F(ActivityMonitorTest, ADesktopWithoutSourcesSaysSoOnceAndTheScheduleApplies) {
    // A default sample has the status NotAvailable, so just the reason needs to be set.
    m_source.next = {};
    m_source.next.reason =
        QStringLiteral("a Wayland session tells no program what the user is doing");
    hold(10s);
    EXPECT_FALSE(m_monitor.available());
    EXPECT_EQ(m_monitor.unavailableReason(), m_source.next.reason);
    EXPECT_EQ(m_monitor.state(), kSchedule);
    const std::string text = log();
    // Only the beginning of the message, up to a part of the reason, is compared; ten reads must
    // leave it in the log once.
    const std::string line = "ActivityMonitor - not available (a Wayland session";
    EXPECT_NE(text.find(line), std::string::npos);
    EXPECT_EQ(text.find(line), text.rfind(line));
}

// The process name matches the entry "blender" by its beginning. The state is asserted first, so a
// change has really taken place before the log is searched for the full name.
TEST_F(ActivityMonitorTest, NoProcessNameReachesTheLogButTheListedApplication) {
    front(QStringLiteral("blender-secret-build"));
    hold(3s);
    ASSERT_EQ(m_monitor.state(), kBlender);
    EXPECT_EQ(log().find("blender-secret-build"), std::string::npos);
}

struct MatchCase {
    const char* process;
    const char* display;  // empty: no match
};

// The table covers differences in case, a ".exe" ending, version numbers and other suffixes, and a
// word in front of the entry. Two entries may share one display name, as "afterfx" does with
// "after effects". An empty name, or one that is nothing but ".exe", must match no entry.
TEST(ActivityApplicationsTest, TheDefaultListMatchesTheApplicationsByTheirProgramFiles) {
    const QStringList list = ActivitySettings::defaultApplications();
    const MatchCase cases[] = {
        {"blender", "Blender"},
        {"Blender.exe", "Blender"},
        {"3dsmax", "3ds Max"},
        {"maya.bin", "Maya"},
        {"houdinifx", "Houdini"},
        {"Cinema 4D", "Cinema 4D"},
        {"Nuke13.2", "Nuke"},
        {"AfterFX", "After Effects"},
        {"Adobe Premiere Pro", "Premiere"},
        {"Resolve", "DaVinci Resolve"},
        {"firefox-esr", ""},
        {"", ""},
        {"xterm", ""},
        {".exe", ""},
    };
    for (const MatchCase& c : cases) {
        const auto matched = activityapplications::match(list, QString::fromUtf8(c.process));
        // No match turns into an empty string, which is what the table holds for such a process.
        const QString display = matched ? activityapplications::displayName(*matched) : QString();
        EXPECT_EQ(display.toStdString(), c.display) << c.process;
    }
}

// Caps are written download first, upload second. While working, an unset cap becomes a quarter of
// the schedule's, 20 MiB giving 5 MiB, or kDefaultWorkCap where the schedule has none. A quarter
// of 3 is 0 in whole numbers and is raised to 1. While away the schedule's caps do not limit the
// result: the chosen 30 MiB stands against its 4 MiB, and an unset cap means none.
TEST(ActivityCapsTest, TheCapsOfEachState) {
    constexpr qint64 MiB = 1024 * 1024;
    const ActivityState working{Kind::Working, QStringLiteral("Blender")};
    // Sets one of the two caps for each state, so that a single row checks a chosen value next to
    // a default.
    ActivityOptions chosen;
    chosen.workDownloadCap = 2 * MiB;
    chosen.awayUploadCap = 30 * MiB;
    struct Case {
        ActivityState state;
        ActivityOptions options;
        TransferCaps schedule;
        TransferCaps expected;
    };
    const Case cases[] = {
        {kSchedule, {}, {20 * MiB, std::nullopt}, {20 * MiB, std::nullopt}},
        {working, {}, {20 * MiB, std::nullopt}, {5 * MiB, activitycaps::kDefaultWorkCap}},
        {working, {}, {}, {activitycaps::kDefaultWorkCap, activitycaps::kDefaultWorkCap}},
        {working, chosen, {}, {2 * MiB, activitycaps::kDefaultWorkCap}},
        {working, chosen, {1 * MiB, 8 * MiB}, {1 * MiB, 2 * MiB}},  // never above the schedule's
        {working, {}, {3, 3}, {1, 1}},                              // never a cap of 0
        {kAway, {}, {20 * MiB, 4 * MiB}, {}},
        {kAway, chosen, {20 * MiB, 4 * MiB}, {std::nullopt, 30 * MiB}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(activitycaps::capsFor(cases[i].state, cases[i].options, cases[i].schedule),
                  cases[i].expected)
            << "case " << i;
}

TEST(ActivitySettingsTest, BadValuesInTheStoreAreLeftOutWithAWarning) {
    QTemporaryDir dir;
    ASSERT_TRUE(tarvolog::initLogging(dir.filePath("log")));
    QSettings store(dir.filePath("settings.ini"), QSettings::IniFormat);
    store.setValue(ActivitySettings::kWorkDownloadCapKey, -5);
    store.setValue(ActivitySettings::kWorkUploadCapKey, QStringLiteral("fast"));
    store.setValue(ActivitySettings::kAwayDownloadCapKey, QStringLiteral(" 4096 "));
    // The opposite of the default, so the check below fails if the stored value is not read.
    store.setValue(ActivitySettings::kEnabledKey, false);
    // The constructor reads the store, so the values have to be in place before it.
    const ActivitySettings settings(store);
    EXPECT_EQ(settings.options().workDownloadCap, std::nullopt);
    EXPECT_EQ(settings.options().workUploadCap, std::nullopt);
    EXPECT_EQ(settings.options().awayDownloadCap, 4096);
    EXPECT_FALSE(settings.options().enabled);
    EXPECT_EQ(settings.options().applications, ActivitySettings::defaultApplications());
    QFile log(tarvolog::logFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("activity/work_upload_cap is not a positive number"));
}

TEST(ActivitySettingsTest, StoredOptionsComeBackAndAChangeIsSignalledOnce) {
    QTemporaryDir dir;
    QSettings store(dir.filePath("settings.ini"), QSettings::IniFormat);
    ActivitySettings settings(store);
    QSignalSpy changed(&settings, &ActivitySettings::changed);
    ActivityOptions options;
    options.enabled = false;
    options.applications = QStringList{QStringLiteral("krita")};
    options.workUploadCap = 1000;
    settings.setOptions(options);
    // The same options again: reload() finds nothing different and stays silent, so the count
    // remains 1.
    settings.setOptions(options);
    EXPECT_EQ(changed.count(), 1);
    // A second object has no cached copy to fall back on, so this compares what the store really
    // holds, including the three caps that were left unset.
    EXPECT_EQ(ActivitySettings(store).options(), options);
}

}  // namespace
