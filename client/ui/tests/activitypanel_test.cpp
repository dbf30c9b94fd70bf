/*
 * Drives the activity panel as a user would: widgets are found by object name, clicked or typed
 * into, and then the settings, the start at log-in and the shown texts are checked. The fixture
 * joins real settings and a real monitor to a fake source, clock and autostart. The panel is built
 * on the first call of panel() or find(), so values it should show from the start must be stored
 * before that. The last two tests check wording only and never build the panel.
 */
#include "ui/activitypanel.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include "activity/activitymonitor.h"
#include "activity/activitysettings.h"
#include "autostart/autostart.h"
#include "base/logger.h"
#include "fakeactivity.h"
#include "faketransferclock.h"
#include "transfers/transfercontroller.h"
#include "transfers/transfersettings.h"
#include "ui/displaytext.h"
#include "ui/transferstatus.h"

namespace {

constexpr qint64 kMiB = 1024 * 1024;

class FakeAutostart final : public Autostart {
  public:
    bool enabled = false;
    bool refuses = false;
    bool isEnabled() const override { return enabled; }
    // A refusal leaves enabled as it was and writes to error without a check, so the caller has to
    // pass one.
    bool setEnabled(bool on, QString* error) override {
        if (refuses) {
            *error = QStringLiteral("the folder /home/ann/.config/autostart could not be created");
            return false;
        }
        enabled = on;
        return true;
    }
};

class ActivityPanelTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(tarvolog::initLogging(m_dir.filePath("log"))); }

    // Built late so that a test can arrange the settings first, and shown because a child of a
    // hidden window never counts as visible.
    ActivityPanel& panel() {
        if (!m_panel) {
            m_panel = std::make_unique<ActivityPanel>(m_settings, m_monitor, m_autostart);
            m_panel->resize(700, 600);
            m_panel->show();
        }
        return *m_panel;
    }
    template <typename T>
    T* find(const char* name) {
        T* widget = panel().findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Clicks near the left edge: a check box stretched by its layout reacts only on its indicator
    // and label, so a click in its middle could miss.
    void click(QAbstractButton* button) {
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    }

    // The order matters: the store lies in m_dir, the settings need the store and the monitor
    // needs the settings. The panel comes last and is therefore destroyed first.
    QTemporaryDir m_dir;
    QSettings m_store{m_dir.filePath("settings.ini"), QSettings::IniFormat};
    ActivitySettings m_settings{m_store};
    FakeActivitySource m_source;
    FakeActivityClock m_clock;
    ActivityMonitor m_monitor{m_source, m_settings, m_clock};
    FakeAutostart m_autostart;
    std::unique_ptr<ActivityPanel> m_panel;
};

TEST_F(ActivityPanelTest, ShowsTheStoredOptions) {
    ActivityOptions options;
    options.applications = QStringList{QStringLiteral("blender"), QStringLiteral("krita")};
    options.awayUploadCap = 30 * kMiB;
    m_settings.setOptions(options);
    m_autostart.enabled = true;
    EXPECT_TRUE(find<QCheckBox>("activity_enabled")->isChecked());
    // Options that were not set appear as words, while the stored 30 MiB appears as the plain
    // number 30.
    EXPECT_EQ(find<QSpinBox>("work_download_cap")->text(), "Default (¼ of the cap, or 10 MiB/s)");
    EXPECT_EQ(find<QSpinBox>("away_download_cap")->text(), "No cap");
    EXPECT_EQ(find<QSpinBox>("away_upload_cap")->value(), 30);
    EXPECT_EQ(find<QPlainTextEdit>("activity_applications")->toPlainText(), "blender\nkrita");
    EXPECT_TRUE(find<QCheckBox>("start_at_log_in")->isChecked());
    EXPECT_FALSE(find<QLabel>("activity_unavailable")->isVisible());
}

TEST_F(ActivityPanelTest, SaveStoresWhatTheUserChose) {
    click(find<QCheckBox>("activity_enabled"));
    QSpinBox* work = find<QSpinBox>("work_download_cap");
    work->setFocus();
    // With everything selected, the typed 3 replaces the words in the box instead of being added
    // to them.
    work->selectAll();
    QTest::keyClicks(work, "3");
    QPlainTextEdit* list = find<QPlainTextEdit>("activity_applications");
    // The empty line is dropped, the spaces around krita are trimmed and Blender counts as a
    // repeat of blender, which leaves two names.
    list->setPlainText(QStringLiteral("blender\n\n  krita  \nBlender\n"));
    click(find<QPushButton>("activity_save"));
    const ActivityOptions& options = m_settings.options();
    EXPECT_FALSE(options.enabled);
    // The box counts in MiB and the option in bytes: 3 becomes 3,145,728.
    EXPECT_EQ(options.workDownloadCap, 3 * kMiB);
    EXPECT_EQ(options.workUploadCap, std::nullopt);
    EXPECT_EQ(options.applications,
              (QStringList{QStringLiteral("blender"), QStringLiteral("krita")}));
    EXPECT_EQ(ActivitySettings(m_store).options(), options);  // in the store, not only in memory
}

TEST_F(ActivityPanelTest, TheStartAtLogInFollowsTheBoxOrSaysWhyNot) {
    QCheckBox* box = find<QCheckBox>("start_at_log_in");
    click(box);
    EXPECT_TRUE(m_autostart.enabled);
    click(box);
    EXPECT_FALSE(m_autostart.enabled);

    // The box is off at this point, so the click asks for on; after the refusal it has to fall
    // back to off.
    m_autostart.refuses = true;
    click(box);
    EXPECT_FALSE(box->isChecked());
    QLabel* error = find<QLabel>("start_at_log_in_error");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(),
              "The start at log-in could not be changed: the folder "
              "/home/ann/.config/autostart could not be created");
}

TEST_F(ActivityPanelTest, ADesktopWithoutSourcesIsNamed) {
    panel();
    m_source.next = {};
    m_source.next.reason = QStringLiteral("no X display");
    m_monitor.start();
    QLabel* note = find<QLabel>("activity_unavailable");
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(),
              "Not available on this desktop (no X display): the schedule alone applies.");
}

TEST_F(ActivityPanelTest, TheStateInWords) {
    Caps caps;
    caps.download = 20 * kMiB;
    EXPECT_EQ(activityStateText(caps), "");  // the schedule's or the plain caps: nothing to say
    caps.source = Caps::Source::Working;
    caps.application = QStringLiteral("Blender");
    caps.download = 10 * kMiB;
    EXPECT_EQ(activityStateText(caps), "Working in Blender: downloads at 10 MiB/s");
    // 2,097,152 + 524,288 bytes are two and a half MiB, so one decimal is shown.
    caps.download = 2 * kMiB + kMiB / 2;
    EXPECT_EQ(activityStateText(caps), "Working in Blender: downloads at 2.5 MiB/s");
    caps.source = Caps::Source::Away;
    // A cap of 0 means no cap, hence the words instead of a number.
    caps.download = 0;
    EXPECT_EQ(activityStateText(caps), "Away: downloads at full speed");
    EXPECT_EQ(displaytext::cap(512 * 1024), "512 KiB/s");
    // Less than 1 KiB is shown as 1 KiB/s and not as 0.
    EXPECT_EQ(displaytext::cap(100), "1 KiB/s");
    EXPECT_EQ(displaytext::cap(200 * kMiB), "200 MiB/s");
}

TEST_F(ActivityPanelTest, TheTraysTooltipSaysWhatTheActivityDoesToTheCaps) {
    FakeTransferClock clock(QDateTime(QDate(2027, 1, 4), QTime(10, 0), Qt::UTC), QTimeZone::utc());
    TransferController controller(m_store, clock, std::chrono::milliseconds(0));
    EXPECT_EQ(transferToolTipLines(controller), controller.summary());
    // The store holds no download cap, so working brings the default of 10 MiB/s.
    controller.setActivity({ActivityState::Kind::Working, QStringLiteral("Blender")}, {});
    EXPECT_EQ(transferToolTipLines(controller),
              "Working in Blender: downloads at 10 MiB/s\n" + controller.summary());
    controller.setActivity({}, {});
    EXPECT_EQ(transferToolTipLines(controller), controller.summary());
}

}  // namespace
