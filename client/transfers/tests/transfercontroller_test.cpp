/*
 * Drives a TransferController with a fake clock and an ini store in a temporary folder, so that
 * schedules, pauses and restarts can be played through at chosen instants. A test applies settings
 * or stores values, moves the clock or sets the user's activity, and then reads caps, shares, the
 * summary and the recorded signals. A restart is a second controller over the same store and
 * clock, which share nothing else with the first.
 */
#include "transfers/transfercontroller.h"

#include <gtest/gtest.h>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include "faketransferclock.h"
#include "transfers/ratetext.h"

namespace {

using namespace std::chrono_literals;
constexpr qint64 kMiB = 1 << 20;

// A named zone, not the machine's own, so that the expected instants are the same wherever the
// tests run.
const QTimeZone kBerlin("Europe/Berlin");

// A local time in Berlin as an instant.
QDateTime berlin(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), kBerlin).toUTC();
}

class TransferControllerTest : public testing::Test {
  protected:
    // Without this zone's data every expected instant would be wrong, so a test stops here before
    // its body runs.
    void SetUp() override { ASSERT_TRUE(kBerlin.isValid()); }

    std::unique_ptr<TransferController> controller() {
        // An interval of 0 leaves the follow timer off: the store is read again only when a test
        // calls reloadSettings().
        return std::make_unique<TransferController>(store, clock, 0ms);
    }
    // The two caps apply outside the ranges, with 0 for no cap. The lines have to be valid and
    // free of overlaps, as the parsed schedule is dereferenced directly.
    TransferSettings withSchedule(QStringList lines, qint64 download = 0, qint64 upload = 0) {
        QString error;
        TransferSettings s;
        s.downloadCap = download;
        s.uploadCap = upload;
        s.scheduleEnabled = true;
        s.schedule = *WeeklySchedule::parse(lines, &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return s;
    }

    QTemporaryDir dir;
    // Needs the path of dir and so comes after it; on the way out it is destroyed, and written,
    // before the folder is removed.
    QSettings store{dir.filePath("settings.ini"), QSettings::IniFormat};
    // Monday 4 January 2027, 10:00 in Berlin.
    FakeTransferClock clock{berlin(2027, 1, 4, 10, 0), kBerlin};
};

// The same cap over 1, 2 and 5 downloads comes to 20, 10 and 4 MiB/s each. None of them reports a
// rate, so none is held to a smaller demand.
TEST_F(TransferControllerTest, TheCapIsDividedEvenlyAmongWhatRuns) {
    auto c = controller();
    TransferSettings s;
    s.downloadCap = 20 * kMiB;
    s.uploadCap = 4 * kMiB;
    ASSERT_EQ(c->applySettings(s), "");
    for (const int n : {1, 2, 5}) {
        for (int id = 1; id <= n; ++id)
            c->addDownload(id);
        // From the second round on "u1" is already there, and adding it again keeps its entry and
        // its share.
        c->addUpload("u1");
        qint64 sum = 0;
        for (int id = 1; id <= n; ++id) {
            EXPECT_NEAR(c->downloadShare(id), 20 * kMiB / n, 1) << n;
            sum += c->downloadShare(id);
        }
        EXPECT_LE(sum, 20 * kMiB);
        // Uploads have a cap of their own.
        EXPECT_EQ(c->uploadShare("u1"), 4 * kMiB);
        for (int id = 1; id <= n; ++id)
            c->removeDownload(id);
    }
    // An id that is no longer registered reads as 0.
    EXPECT_EQ(c->downloadShare(1), 0);
}

TEST_F(TransferControllerTest, ADownloaderThatUsesLessLeavesItsShareToTheOthers) {
    auto c = controller();
    TransferSettings s;
    s.downloadCap = 12 * kMiB;
    ASSERT_EQ(c->applySettings(s), "");
    QSignalSpy shares(c.get(), &TransferController::downloadShareChanged);
    for (const qint64 id : {1, 2, 3})
        c->addDownload(id);
    // Nobody has reported a rate yet, so the division is even: 12 / 3 = 4.
    EXPECT_EQ(c->downloadShare(3), 4 * kMiB);
    // Project 1 only needs 1 MiB/s: it keeps some headroom, the two others share the rest.
    c->reportDownloadRate(1, 1.0 * kMiB);
    c->reportDownloadRate(2, 4.0 * kMiB);
    c->reportDownloadRate(3, 4.0 * kMiB);
    // At 1 MiB/s the project uses less than 80 percent of its 4, so its demand becomes 1.25 MiB/s
    // and the two others get 5.375 each.
    const qint64 small = c->downloadShare(1);
    EXPECT_GE(small, kMiB);
    EXPECT_LT(small, 2 * kMiB);
    EXPECT_EQ(c->downloadShare(2), c->downloadShare(3));
    EXPECT_NEAR(c->downloadShare(2) + c->downloadShare(3) + small, 12 * kMiB, 2);
    // When project 1 wants more again (it uses its whole share), it gets its even share back.
    c->reportDownloadRate(1, static_cast<double>(small));
    // Its demand is open again, and the others' demands of 5 MiB/s lie above the even share, so 12
    // / 3 = 4 holds for all three.
    EXPECT_NEAR(c->downloadShare(1), 4 * kMiB, 1);
    // A downloader that ends leaves its share to those that remain.
    c->removeDownload(1);
    EXPECT_NEAR(c->downloadShare(2), 6 * kMiB, 1);
    // The three additions alone bring six signals: 12 for the first, then 6 and 6, then 4 for each
    // of the three.
    EXPECT_GE(shares.count(), 6);
}

// A share of 0 means unlimited, and the summary leaves out the "of" part for a direction without a
// cap.
TEST_F(TransferControllerTest, NoCapGivesNoShares) {
    auto c = controller();
    c->addDownload(1);
    c->addUpload("u");
    EXPECT_EQ(c->downloadShare(1), 0);
    EXPECT_EQ(c->uploadShare("u"), 0);
    EXPECT_EQ(c->summary(), "↓ 0 MB/s · ↑ 0 MB/s");
}

TEST_F(TransferControllerTest, ARangeAcrossMidnightBeginsAndEndsAtItsMinute) {
    auto c = controller();
    // Friday 22:00 to Saturday 06:00. Outside the range downloads have 20 MiB/s and uploads no
    // cap.
    ASSERT_EQ(c->applySettings(withSchedule({"fri 22:00-06:00 1M 512K"}, 20 * kMiB)), "");
    c->addDownload(7);
    QSignalSpy caps(c.get(), &TransferController::capsChanged);
    QSignalSpy shares(c.get(), &TransferController::downloadShareChanged);
    EXPECT_EQ(c->caps().download, 20 * kMiB);
    // until is filled in outside a range too: it is the next moment at which the schedule changes
    // something, here four days ahead.
    EXPECT_EQ(c->caps().until, berlin(2027, 1, 8, 22, 0));

    clock.advanceTo(berlin(2027, 1, 8, 21, 59));
    // One minute early is still too early.
    EXPECT_EQ(caps.count(), 0);
    clock.advanceTo(berlin(2027, 1, 8, 22, 0));
    ASSERT_EQ(caps.count(), 1);
    EXPECT_EQ(c->caps().download, 1 * kMiB);
    EXPECT_EQ(c->caps().upload, 512 * 1024);
    EXPECT_EQ(c->caps().source, Caps::Source::Schedule);
    EXPECT_EQ(c->downloadShare(7), 1 * kMiB);
    // The spy was made after the download was added, so the one signal is that of the new cap.
    ASSERT_EQ(shares.count(), 1);
    // Argument 0 is the project, argument 1 its new share.
    EXPECT_EQ(shares.at(0).at(1).toLongLong(), 1 * kMiB);
    EXPECT_EQ(c->summary(), "↓ 0 MB/s of 1 MB/s · ↑ 0 MB/s of 512 KB/s · schedule cap until 06:00");

    // Saturday morning still belongs to Friday's range, until 06:00, also for a client started
    // then.
    clock.advanceTo(berlin(2027, 1, 9, 3, 0));
    // A new controller has only the store to go by, so this also shows that applySettings() saved
    // the schedule.
    EXPECT_EQ(controller()->caps().download, 1 * kMiB);
    clock.advanceTo(berlin(2027, 1, 9, 5, 59));
    EXPECT_EQ(caps.count(), 1);
    clock.advanceTo(berlin(2027, 1, 9, 6, 0));
    ASSERT_EQ(caps.count(), 2);
    EXPECT_EQ(c->caps().download, 20 * kMiB);
    // The range comes once a week, so the next change is the following Friday.
    EXPECT_EQ(c->caps().until, berlin(2027, 1, 15, 22, 0));
    // Saturday night is not Friday's.
    clock.advanceTo(berlin(2027, 1, 9, 23, 0));
    EXPECT_EQ(c->caps().download, 20 * kMiB);
}

TEST_F(TransferControllerTest, WorkingHoursEndAtTheWeekend) {
    TransferSettings s;
    s.scheduleEnabled = true;
    // Monday to Friday 09:00-19:00 with these caps; the clock starts on a Monday at 10:00, inside
    // it.
    s.schedule = WeeklySchedule::workingHours(5 * kMiB, kMiB);
    auto c = controller();
    ASSERT_EQ(c->applySettings(s), "");
    EXPECT_EQ(c->caps().download, 5 * kMiB);
    EXPECT_TRUE(c->caps().workingHours);
    // The working hours schedule is named as such in the summary, where another one reads
    // "schedule cap".
    EXPECT_EQ(c->summary(),
              "↓ 0 MB/s of 5 MB/s · ↑ 0 MB/s of 1 MB/s · working hours cap until 19:00");
    clock.advanceTo(berlin(2027, 1, 8, 18, 59));  // Friday
    EXPECT_EQ(c->caps().download, 5 * kMiB);
    clock.advanceTo(berlin(2027, 1, 8, 19, 0));
    // The settings have no caps of their own, so from here 0 means unlimited.
    EXPECT_EQ(c->caps().download, 0);
    // Nothing on Saturday and Sunday: the next change is Monday 09:00.
    EXPECT_EQ(c->caps().until, berlin(2027, 1, 11, 9, 0));
    clock.advanceTo(berlin(2027, 1, 9, 10, 0));
    EXPECT_EQ(c->caps().download, 0);
    clock.advanceTo(berlin(2027, 1, 11, 9, 0));
    EXPECT_EQ(c->caps().download, 5 * kMiB);
}

TEST_F(TransferControllerTest, RangesFollowTheLocalClockAcrossDaylightSavingChanges) {
    auto c = controller();
    // Sunday 28 March 2027: 02:00 becomes 03:00 in Berlin; 02:30 does not exist that night.
    ASSERT_EQ(c->applySettings(withSchedule({"sun 02:30-04:00 1M 0", "sun 20:00-22:00 2M 0"})), "");
    // The steps are given in UTC, because local times around a clock change can be missing or
    // occur twice.
    clock.advanceTo(QDateTime(QDate(2027, 3, 28), QTime(0, 59), Qt::UTC));  // 01:59 local
    EXPECT_EQ(c->caps().download, 0);
    clock.advanceTo(QDateTime(QDate(2027, 3, 28), QTime(1, 0), Qt::UTC));  // 03:00 local
    // The range whose 02:30 is missing starts with the first minute after the jump.
    EXPECT_EQ(c->caps().download, kMiB);
    // 04:00 local is 02:00 UTC by now, so the range lasts one hour that night instead of one and a
    // half.
    EXPECT_EQ(c->caps().until, QDateTime(QDate(2027, 3, 28), QTime(2, 0), Qt::UTC));
    clock.advanceTo(QDateTime(QDate(2027, 3, 28), QTime(2, 0), Qt::UTC));  // 04:00 local
    EXPECT_EQ(c->caps().download, 0);
    // 20:00 local is now 18:00 UTC, no longer 19:00.
    clock.advanceTo(QDateTime(QDate(2027, 3, 28), QTime(17, 59), Qt::UTC));
    EXPECT_EQ(c->caps().download, 0);
    clock.advanceTo(QDateTime(QDate(2027, 3, 28), QTime(18, 0), Qt::UTC));
    EXPECT_EQ(c->caps().download, 2 * kMiB);
    EXPECT_EQ(c->summary(), "↓ 0 MB/s of 2 MB/s · ↑ 0 MB/s · schedule cap until 22:00");

    // Sunday 31 October 2027: 03:00 becomes 02:00 again; 20:00 local is 19:00 UTC.
    clock.advanceTo(QDateTime(QDate(2027, 10, 31), QTime(18, 59), Qt::UTC));
    EXPECT_EQ(c->caps().download, 0);
    clock.advanceTo(QDateTime(QDate(2027, 10, 31), QTime(19, 0), Qt::UTC));
    EXPECT_EQ(c->caps().download, 2 * kMiB);
}

// The pause has to end through the clock's alarm alone; the test calls neither resume() nor
// reloadSettings().
TEST_F(TransferControllerTest, APauseForFifteenMinutesEndsByItself) {
    auto c = controller();
    QSignalSpy pauses(c.get(), &TransferController::pauseChanged);
    c->pauseFor(15min);
    ASSERT_EQ(pauses.count(), 1);
    EXPECT_TRUE(c->isPaused());
    // Kept as an end instant: 10:00 plus 15 minutes.
    EXPECT_EQ(c->pause().until, berlin(2027, 1, 4, 10, 15));
    EXPECT_EQ(c->summary(), "Transfers paused until 10:15");
    clock.advanceTo(berlin(2027, 1, 4, 10, 14));
    EXPECT_TRUE(c->isPaused());
    clock.advanceTo(berlin(2027, 1, 4, 10, 15));
    EXPECT_FALSE(c->isPaused());
    ASSERT_EQ(pauses.count(), 2);
    // The second signal carries the new state, no longer paused.
    EXPECT_FALSE(pauses.at(1).at(0).value<PauseState>().paused);
    // The stored end goes too, so that a restart does not find it.
    EXPECT_FALSE(store.contains("transfers/paused_until"));
}

TEST_F(TransferControllerTest, APauseOutlivesARestartUntilItsTimeHasPassed) {
    // The controller lives for this line only; from here on the store alone carries the pause.
    controller()->pauseFor(60min);
    // Stored in UTC: 11:00 in Berlin is 10:00Z in January.
    EXPECT_EQ(store.value("transfers/paused_until").toString(), "2027-01-04T10:00:00Z");
    clock.advance(30 * 60);
    {
        // The block ends this controller before the next ones work on the same clock and store.
        auto c = controller();
        EXPECT_TRUE(c->isPaused());
        EXPECT_EQ(c->pause().until, berlin(2027, 1, 4, 11, 0));
        QSignalSpy pauses(c.get(), &TransferController::pauseChanged);
        clock.advanceTo(berlin(2027, 1, 4, 11, 0));
        EXPECT_EQ(pauses.count(), 1);
        EXPECT_FALSE(c->isPaused());
    }
    controller()->pauseFor(60min);
    // One minute past the end, with no controller alive to notice it: the next one has to drop the
    // stored pause while it is constructed.
    clock.advance(61 * 60);
    EXPECT_FALSE(controller()->isPaused());
    EXPECT_FALSE(store.contains("transfers/paused_until"));

    controller()->pauseUntilResumed();
    // A pause without an end holds however long the client was closed, here a week.
    clock.advance(7 * 24 * 3600);
    auto c = controller();
    EXPECT_TRUE(c->pause().untilResumed());
    EXPECT_EQ(c->summary(), "Transfers paused until resumed");
    c->resume();
    // Read by a new controller, so the resume has reached the store as well.
    EXPECT_FALSE(controller()->isPaused());
}

TEST_F(TransferControllerTest, AScheduleChangeDuringAPauseDoesNotEndIt) {
    auto c = controller();
    // The range starts in the middle of the pause, which runs from 10:00 to 11:00, and outlasts
    // it.
    ASSERT_EQ(c->applySettings(withSchedule({"mon 10:30-12:00 3M 0"})), "");
    c->pauseFor(60min);
    QSignalSpy caps(c.get(), &TransferController::capsChanged);
    QSignalSpy pauses(c.get(), &TransferController::pauseChanged);
    clock.advanceTo(berlin(2027, 1, 4, 10, 30));
    // The caps keep following the schedule under a pause, so that the right ones are in force once
    // it ends.
    EXPECT_EQ(caps.count(), 1);
    EXPECT_TRUE(c->isPaused());
    EXPECT_EQ(pauses.count(), 0);
    // Two ends are pending, 11:00 for the pause and 12:00 for the range, and the alarm has to go
    // to the earlier one.
    clock.advanceTo(berlin(2027, 1, 4, 11, 0));
    EXPECT_FALSE(c->isPaused());
    EXPECT_EQ(c->caps().download, 3 * kMiB);
    EXPECT_EQ(c->summary(), "↓ 0 MB/s of 3 MB/s · ↑ 0 MB/s · schedule cap until 12:00");
}

// Each refused set of values is announced once, however often it is read, and the caps stay at the
// 8 MiB/s applied first.
TEST_F(TransferControllerTest, BadStoredValuesAreAnnouncedOnceAndTheLastGoodSettingsStay) {
    auto c = controller();
    TransferSettings good;
    good.downloadCap = 8 * kMiB;
    ASSERT_EQ(c->applySettings(good), "");

    // Another process (or a hand-edited file) writes the store.
    QSettings other(store.fileName(), QSettings::IniFormat);
    QSignalSpy rejected(c.get(), &TransferController::settingsRejected);
    QSignalSpy changed(c.get(), &TransferController::settingsChanged);
    for (const auto& [key, value] :
         std::vector<std::pair<QString, QVariant>>{{"transfers/download_cap", "-5M"},
                                                   {"transfers/download_cap", "lots"},
                                                   {"transfers/schedule_enabled", "yes"}}) {
        other.setValue(key, value);
        other.sync();
        c->reloadSettings();
        // The second reading finds the same refused text and has to stay silent.
        c->reloadSettings();
        EXPECT_EQ(c->caps().download, 8 * kMiB);
        // The good values return without a reload, so the controller still remembers the refused
        // text. The next round is announced because its text differs.
        other.setValue("transfers/download_cap", "8M");
        other.setValue("transfers/schedule_enabled", "false");
        other.sync();
    }
    // Six reloads, but three different refused sets of values.
    ASSERT_EQ(rejected.count(), 3);
    EXPECT_EQ(rejected.at(0).at(0).toString(),
              "Download cap \"-5M\" is not a rate (such as 20M, 512K or 0); the last good settings "
              "stay in force");
    EXPECT_TRUE(rejected.at(2).at(0).toString().startsWith("Schedule switch \"yes\""));
    // Each line is fine by itself; together they overlap on Monday from 11:00 to 12:00.
    other.setValue("transfers/schedule",
                   QStringList{"mon 09:00-12:00 1M 0", "mon 11:00-13:00 1M 0"});
    other.setValue("transfers/schedule_enabled", "true");
    other.sync();
    c->reloadSettings();
    EXPECT_EQ(rejected.count(), 4);
    // A refused reading never passes for a change of settings.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(c->caps().download, 8 * kMiB);

    // A good change made outside is followed without a restart.
    other.setValue("transfers/schedule", QStringList{"mon 09:00-12:00 1M 0"});
    other.sync();
    c->reloadSettings();
    EXPECT_EQ(changed.count(), 1);
    // It is Monday 10:00, inside the new range, so its cap is in force at once.
    EXPECT_EQ(c->caps().download, kMiB);
    // A pause written outside too.
    other.setValue("transfers/paused_until", "until resumed");
    other.sync();
    c->reloadSettings();
    EXPECT_TRUE(c->isPaused());

    TransferSettings overlapping = withSchedule({"mon 09:00-12:00 1M 0"});
    // parse() refuses an overlap, so the same range is put in twice by hand to reach the check in
    // applySettings().
    overlapping.schedule = WeeklySchedule(
        {overlapping.schedule.ranges().front(), overlapping.schedule.ranges().front()});
    EXPECT_EQ(c->applySettings(overlapping), "Schedule ranges 1 and 2 overlap");
    TransferSettings negative;
    negative.uploadCap = -1;
    EXPECT_EQ(c->applySettings(negative), "A cap cannot be negative");
    // Neither refused call has touched the settings in force.
    EXPECT_EQ(c->caps().download, kMiB);
}

}  // namespace

namespace {

// Activity is laid over the schedule: Working lowers its caps, Away replaces them, and an empty
// state leaves them as they are.
TEST_F(TransferControllerTest, WhatTheUserDoesIsTheThirdInput) {
    auto c = controller();
    // Mondays 09:00-18:00 at 20 MiB/s down, 8 MiB/s up; no cap outside.
    ASSERT_EQ(c->applySettings(withSchedule({"mon 09:00-18:00 20M 8M"})), "");
    c->addDownload(1);
    c->addDownload(2);
    QSignalSpy changed(c.get(), &TransferController::capsChanged);
    const ActivityState blender{ActivityState::Kind::Working, QStringLiteral("Blender")};
    const ActivityState away{ActivityState::Kind::Away, {}};

    c->setActivity(blender, {});  // a quarter of the schedule's caps
    EXPECT_EQ(c->caps().download, 5 * kMiB);
    EXPECT_EQ(c->caps().upload, 2 * kMiB);
    EXPECT_EQ(c->caps().source, Caps::Source::Working);
    EXPECT_EQ(c->caps().application, "Blender");
    EXPECT_EQ(c->downloadShare(1), 5 * kMiB / 2);  // divided again at once
    // Download and upload change together, in one signal.
    EXPECT_EQ(changed.count(), 1);

    c->setActivity(away, {});  // no cap at all
    EXPECT_EQ(c->caps().download, 0);
    EXPECT_EQ(c->caps().source, Caps::Source::Away);
    // Without a cap there is nothing to divide, so the share goes back to 0.
    EXPECT_EQ(c->downloadShare(1), 0);

    ActivityOptions chosen;
    chosen.awayDownloadCap = 50 * kMiB;
    // The activity is the same as before; the new options alone have to move the cap.
    c->setActivity(away, chosen);
    EXPECT_EQ(c->caps().download, 50 * kMiB);

    c->setActivity({}, chosen);  // back to the schedule
    EXPECT_EQ(c->caps().download, 20 * kMiB);
    EXPECT_EQ(c->caps().source, Caps::Source::Schedule);

    // Outside the schedule's range there is no cap: "While I work" is 10 MiB/s.
    c->setActivity(blender, {});
    // The range ends at 18:00 without another call to setActivity(): moving the clock is enough to
    // have the caps worked out again.
    clock.advanceTo(berlin(2027, 1, 4, 18, 30));
    EXPECT_EQ(c->caps().download, 10 * kMiB);
    EXPECT_EQ(c->caps().upload, 10 * kMiB);
    EXPECT_EQ(c->caps().source, Caps::Source::Working);
}

// Pause and activity are kept apart: a change of activity is taken in during a pause but does not
// end it.
TEST_F(TransferControllerTest, APauseHoldsWhateverTheUserDoes) {
    auto c = controller();
    c->pauseUntilResumed();
    c->setActivity({ActivityState::Kind::Away, {}}, {});
    EXPECT_TRUE(c->isPaused());
    c->setActivity({ActivityState::Kind::Working, QStringLiteral("Maya")}, {});
    EXPECT_TRUE(c->isPaused());
    c->resume();
    // The activity set during the pause is in force now; with no cap below it, Working gives its
    // own 10 MiB/s.
    EXPECT_EQ(c->caps().download, 10 * kMiB);
}

}  // namespace
