// The "Network" page, the paused banner and the tray's pause entries, driven by clicks against a
// transfer controller on a fake clock; each state is also rendered to a PNG to be looked at.
#include "ui/networkpage.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "faketransferclock.h"
#include "transfers/transfercontroller.h"
#include "ui/transferstatus.h"

namespace {

// Drives the page, the banner and the tray menu with simulated mouse and key events, then checks
// the controller's state and the texts shown. A test's widgets are built around one controller,
// which the fixture makes from a temporary settings file and a fake clock. A change made in one
// place therefore goes through that controller, and the tests check that the other views follow
// it. The window must be shown and exposed before the clicks and the visibility checks.
constexpr qint64 kMiB = 1 << 20;

class NetworkPageTest : public ::testing::Test {
  protected:
    // Looks up a descendant by type and object name, at any depth, so the names used in the tests
    // must match those the widgets set. The failed expectation prints the name that was not found.
    template <typename T>
    T* child(QWidget& parent, const char* name) {
        T* found = parent.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Clears the field first, because keyClicks inserts at the cursor: typing -5M over 20M would
    // otherwise leave both texts in the field.
    void type(QLineEdit* field, const QString& text) {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    // Screenshots for a person to look at: build/client/ui/screenshots/network_<name>.png.
    void shoot(QWidget& widget, const QString& name) {
        // The macro must expand to a string literal, since it is joined to the path at compile
        // time. mkpath is needed because save does not create folders.
        const QString dir = QStringLiteral(TARVO_TEST_BINARY_DIR "/client/ui/screenshots");
        QDir().mkpath(dir);
        widget.grab().save(dir + QStringLiteral("/network_") + name + QStringLiteral(".png"));
    }

    // Members are built in this order and destroyed in reverse: the store needs the folder's path,
    // and the controller is built from the store and the clock.
    QTemporaryDir m_dir;
    QSettings m_store{m_dir.filePath("settings.ini"), QSettings::IniFormat};
    // Monday 4 January 2027, 10:00 UTC.
    FakeTransferClock m_clock{QDateTime(QDate(2027, 1, 4), QTime(10, 0), Qt::UTC),
                              QTimeZone::utc()};
    TransferController m_controller{m_store, m_clock, std::chrono::milliseconds(0)};
};

TEST_F(NetworkPageTest, CapsAndTheWorkingHoursScheduleAreAppliedByClicks) {
    // A local variable, so the window and the widgets in its layout are gone before the fixture's
    // controller is destroyed.
    QWidget window;
    auto* box = new QVBoxLayout(&window);
    box->addWidget(new PausedBanner(m_controller));
    auto* page = new NetworkPage(m_controller);
    box->addWidget(page);
    window.resize(860, 420);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    type(child<QLineEdit>(*page, "download_cap"), "20M");
    type(child<QLineEdit>(*page, "upload_cap"), "2M");
    QTest::mouseClick(child<QPushButton>(*page, "apply"), Qt::LeftButton);
    // Rates count in binary units: 20M is 20 * 1,048,576 = 20,971,520, shown as 20 MB/s. The store
    // keeps the text as typed.
    EXPECT_EQ(m_controller.caps().download, 20 * kMiB);
    EXPECT_EQ(m_controller.caps().upload, 2 * kMiB);
    EXPECT_EQ(m_store.value("transfers/download_cap").toString(), "20M");
    EXPECT_EQ(child<QLabel>(*page, "transfer_state")->text(),
              "↓ 0 MB/s of 20 MB/s · ↑ 0 MB/s of 2 MB/s");

    QTest::mouseClick(child<QPushButton>(*page, "working_hours"), Qt::LeftButton);
    EXPECT_TRUE(child<QCheckBox>(*page, "schedule_on")->isChecked());
    EXPECT_EQ(child<QPlainTextEdit>(*page, "schedule")->toPlainText(),
              "mon-fri 09:00-19:00 20M 2M");
    QTest::mouseClick(child<QPushButton>(*page, "apply"), Qt::LeftButton);
    // Monday 10:00 lies inside mon-fri 09:00-19:00. The schedule's rates equal the manual caps, so
    // the source and the label's ending are what tell the two apart.
    EXPECT_EQ(m_controller.caps().source, Caps::Source::Schedule);
    EXPECT_EQ(child<QLabel>(*page, "transfer_state")->text(),
              "↓ 0 MB/s of 20 MB/s · ↑ 0 MB/s of 2 MB/s · working hours cap until 19:00");
    shoot(window, "caps");

    // A bad value: a clear message, and the settings in force stay.
    type(child<QLineEdit>(*page, "download_cap"), "-5M");
    QTest::mouseClick(child<QPushButton>(*page, "apply"), Qt::LeftButton);
    EXPECT_EQ(child<QLabel>(*page, "network_error")->text(),
              "Download cap \"-5M\" is not a rate (such as 20M, 512K or 0)");
    // The cap is made valid again first, so that the next Apply reports the schedule's error and
    // not this one.
    type(child<QLineEdit>(*page, "download_cap"), "20M");
    child<QPlainTextEdit>(*page, "schedule")
        ->setPlainText("mon-fri 09:00-19:00 20M 2M\nwed 18:00-20:00 1M 1M");
    QTest::mouseClick(child<QPushButton>(*page, "apply"), Qt::LeftButton);
    // The first range covers Wednesday until 19:00 and the second begins at 18:00, so they share
    // an hour. The message counts ranges from 1.
    EXPECT_EQ(child<QLabel>(*page, "network_error")->text(), "Schedule ranges 1 and 2 overlap");
    // One range means that the rejected text was not taken in part: the schedule applied before is
    // still in force.
    EXPECT_EQ(m_controller.settings().schedule.ranges().size(), 1);
    shoot(window, "error");
}

TEST_F(NetworkPageTest, PauseFromTheTrayMenuShowsTheBannerAndItsResumeEndsIt) {
    QWidget window;
    auto* box = new QVBoxLayout(&window);
    auto* banner = new PausedBanner(m_controller);
    box->addWidget(banner);
    auto* page = new NetworkPage(m_controller);
    box->addWidget(page);
    window.resize(860, 420);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The window is already on screen here, so a false result comes from the banner itself and not
    // from a hidden parent.
    EXPECT_FALSE(banner->isVisible());

    QMenu tray;
    addTransferPauseEntries(tray, m_controller);
    QAction* pauseEntry = tray.findChild<QAction*>("pause_all_transfers");
    QAction* resumeEntry = tray.findChild<QAction*>("resume_transfers");
    ASSERT_TRUE(pauseEntry && resumeEntry);
    EXPECT_FALSE(resumeEntry->isEnabled());
    QStringList durations;
    for (QAction* action : pauseEntry->menu()->actions())
        durations << action->text();
    EXPECT_EQ(durations, (QStringList{"15 minutes", "1 hour", "4 hours", "Until resumed"}));

    // Through the menus as a user opens them: the tray menu, then its submenu.
    tray.popup(QPoint(100, 100));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tray));
    // A menu entry is an action and not a widget, so the click is aimed at the middle of its
    // rectangle within the menu.
    QTest::mouseClick(&tray, Qt::LeftButton, {}, tray.actionGeometry(pauseEntry).center());
    QMenu* submenu = pauseEntry->menu();
    ASSERT_TRUE(QTest::qWaitFor([&] { return submenu->isVisible(); }, 3000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(submenu));
    QTest::mouseClick(submenu, Qt::LeftButton, {},
                      submenu->actionGeometry(submenu->actions().at(1)).center());
    EXPECT_TRUE(m_controller.isPaused());
    // Index 1 is "1 hour". The fake clock stands at 10:00, so the end is exactly 3600 seconds on,
    // and the banner says 11:00.
    EXPECT_EQ(m_controller.pause().until, m_clock.now().addSecs(3600));
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->findChild<QLabel*>()->text(), "Transfers paused until 11:00");
    EXPECT_TRUE(resumeEntry->isEnabled());
    EXPECT_FALSE(pauseEntry->isEnabled());
    EXPECT_FALSE(child<QPushButton>(*page, "pause_button")->isEnabled());
    shoot(window, "paused");

    QTest::mouseClick(child<QPushButton>(*banner, "resume_button"), Qt::LeftButton);
    EXPECT_FALSE(m_controller.isPaused());
    EXPECT_FALSE(banner->isVisible());
    EXPECT_TRUE(child<QPushButton>(*page, "pause_button")->isEnabled());

    // The page's own resume, after a pause until resumed.
    m_controller.pauseUntilResumed();
    // Nothing waits between the call and this check, so the banner has to change its text before
    // pauseUntilResumed returns.
    EXPECT_EQ(banner->findChild<QLabel*>()->text(), "Transfers paused until resumed");
    QTest::mouseClick(child<QPushButton>(*page, "resume_transfers_button"), Qt::LeftButton);
    EXPECT_FALSE(m_controller.isPaused());
}

}  // namespace
