/*
 * Tests the help and update panels by clicking their buttons on a shown frame and reading what
 * reached the recording desktop, the log or a signal spy. Shown holds the frame and panel for one
 * test, and targets supplies fixed addresses so that the click tests do not depend on the
 * settings.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "fakes.h"
#include "packages/checkupdate.h"
#include "packages/help.h"
#include "recordingdesktop.h"

namespace {

Help::Targets targets(const QString& logFolder) {
    Help::Targets t;
    t.supportPage = QStringLiteral("https://site.test/support/help-center");
    t.documentation = QStringLiteral("https://docs.test/start");
    t.logFolder = logFolder;
    return t;
}

// A panel on a frame, as the dashboard shows it.
template <typename Panel>
struct Shown {
    template <typename... Args>
    explicit Shown(Args&&... args) : panel(new Panel(std::forward<Args>(args)...)) {
        // The panel is a layout, so the frame takes ownership here and deletes it; the raw pointer
        // is valid as long as the frame.
        frame.setLayout(panel);
        frame.resize(500, 500);
        frame.show();
    }
    QFrame frame;
    Panel* panel;
};

}  // namespace

TEST(HelpPanel, ContactAndDocumentationOpenTheirPages) {
    RecordingDesktop desktop;
    Shown<Help> help(targets(QDir::tempPath()));
    QTest::mouseClick(help.panel->btnContact(), Qt::LeftButton);
    QTest::mouseClick(help.panel->btnDoc(), Qt::LeftButton);
    // Fatal on a mismatch, because the next lines index both entries.
    ASSERT_EQ(desktop.webPages.size(), 2);
    EXPECT_EQ(desktop.webPages[0].toString(), "https://site.test/support/help-center");
    EXPECT_EQ(desktop.webPages[1].toString(), "https://docs.test/start");
    EXPECT_TRUE(desktop.folders.empty());
}

TEST(HelpPanel, TargetsComeFromTheSettings) {
    const auto t = Help::Targets::fromSettings();
    EXPECT_TRUE(t.supportPage.endsWith("/support/help-center"));
    EXPECT_TRUE(t.documentation.endsWith("/start"));
    // Catches a base address that ends in a slash and is joined with "/start" without trimming.
    EXPECT_FALSE(t.documentation.endsWith("//start"));
    EXPECT_EQ(t.logFolder, tarvolog::userdirTarvosyncPath());
}

TEST(HelpPanel, BugReportOpensTheLogFolderUntilItIsGone) {
    TestLog log;
    QTemporaryDir home;
    const QString folder = home.filePath("TarvoSync");
    ASSERT_TRUE(QDir().mkpath(folder));
    RecordingDesktop desktop;
    Shown<Help> help(targets(folder));

    QTest::mouseClick(help.panel->btnBugReport(), Qt::LeftButton);
    // Compared in native form, since the separators differ between platforms.
    EXPECT_EQ(desktop.folders, QStringList{QDir::toNativeSeparators(folder)});
    EXPECT_EQ(log.count("TarvoSync folder not found"), 0);

    ASSERT_TRUE(QDir(folder).removeRecursively());
    QTest::mouseClick(help.panel->btnBugReport(), Qt::LeftButton);
    // Still 1 from the first click: with the folder gone, the second click opened nothing.
    EXPECT_EQ(desktop.folders.size(), 1);
    EXPECT_FALSE(QDir(folder).exists()) << "the folder is not made again";
    EXPECT_TRUE(desktop.webPages.empty());
    // The level is part of the searched text, so the same message logged at another level would
    // not count.
    EXPECT_EQ(log.count(" - WARNING - TarvoSync folder not found"), 1);
}

TEST(CheckUpdatePanel, StartsEmptyWithItsGroupShown) {
    Shown<CheckUpdate> update;
    EXPECT_EQ(update.panel->lblCheckUpdate()->text(), "<h3>Check update</h3>");
    EXPECT_EQ(update.panel->lblChangeLog()->text(), "<h3>Change log</h3>");
    EXPECT_TRUE(update.panel->lblVersion()->text().isEmpty());
    EXPECT_TRUE(update.panel->log()->text().isEmpty());
    // isVisible is true only when the parents are shown too, which Shown has done.
    EXPECT_TRUE(update.panel->upToDateWidget()->isVisible());
    EXPECT_EQ(update.panel->btnUpdate()->text(), "UPDATE");
}

TEST(CheckUpdatePanel, EveryUpdateClickSignals) {
    Shown<CheckUpdate> update;
    // Two clicks must give two signals, so the button has to stay enabled after the first.
    QSignalSpy spy(update.panel, &CheckUpdate::update_now);
    QTest::mouseClick(update.panel->btnUpdate(), Qt::LeftButton);
    QTest::mouseClick(update.panel->btnUpdate(), Qt::LeftButton);
    EXPECT_EQ(spy.count(), 2);
}

TEST(CheckUpdatePanel, TheButtonStandsAtTheBottomRight) {
    Shown<CheckUpdate> update;
    update.panel->log()->setText(QStringLiteral("<ul><li>one fix</li></ul>"));
    // The layout's final geometry can be relied on only once the window is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&update.frame));
    const QRect button = update.panel->btnUpdate()->geometry();
    // The difference is the corner in the button's own coordinates, which mapTo expects. A button
    // of 100x30 at (390, 460) in the frame gives (99, 29), which maps to (489, 489); in a frame of
    // 500x500 both values pass the limit of 480.
    const QPoint bottomRight =
        update.panel->btnUpdate()->mapTo(&update.frame, button.bottomRight() - button.topLeft());
    EXPECT_GT(bottomRight.y(), update.frame.height() - 20);
    EXPECT_GT(bottomRight.x(), update.frame.width() - 20);
}
