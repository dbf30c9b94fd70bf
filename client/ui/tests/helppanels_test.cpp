#include <gtest/gtest.h>

#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "fakes.h"
#include "recordingdesktop.h"
#include "ui/checkupdate.h"
#include "ui/help.h"

namespace {

// Fixed addresses make the expected strings independent of the settings. Only the log folder
// varies, since one test removes it.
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
        // The panel is a layout. Setting it gives the frame ownership and makes the panel's
        // widgets children of the frame, so nothing here deletes the panel.
        frame.setLayout(panel);
        frame.resize(500, 500);
        frame.show();
    }
    QFrame frame;
    // Owned by the frame, and valid as long as it lives.
    Panel* panel;
};

}  // namespace

TEST(HelpPanel, ContactAndDocumentationOpenTheirPages) {
    RecordingDesktop desktop;
    Shown<Help> help(targets(QDir::tempPath()), desktop);
    QTest::mouseClick(help.panel->btnContact(), Qt::LeftButton);
    QTest::mouseClick(help.panel->btnDoc(), Qt::LeftButton);
    ASSERT_EQ(desktop.webPages.size(), 2);
    EXPECT_EQ(desktop.webPages[0].toString(), "https://site.test/support/help-center");
    EXPECT_EQ(desktop.webPages[1].toString(), "https://docs.test/start");
    EXPECT_TRUE(desktop.folders.empty());
}

TEST(HelpPanel, TargetsComeFromTheSettings) {
    const auto t = Help::Targets::fromSettings();
    EXPECT_TRUE(t.supportPage.endsWith("/support/help-center"));
    EXPECT_TRUE(t.documentation.endsWith("/start"));
    // Catches a base address that already ends in a slash being joined with another one.
    EXPECT_FALSE(t.documentation.endsWith("//start"));
    EXPECT_EQ(t.logFolder, tarvolog::userdirTarvosyncPath());
}

TEST(HelpPanel, BugReportOpensTheLogFolderUntilItIsGone) {
    // Comes first so that the shared log already points to the test's own folder when the panel
    // writes its warning.
    TestLog log;
    QTemporaryDir home;
    const QString folder = home.filePath("TarvoSync");
    ASSERT_TRUE(QDir().mkpath(folder));
    RecordingDesktop desktop;
    Shown<Help> help(targets(folder), desktop);

    QTest::mouseClick(help.panel->btnBugReport(), Qt::LeftButton);
    EXPECT_EQ(desktop.folders, QStringList{QDir::toNativeSeparators(folder)});
    EXPECT_EQ(log.count("TarvoSync folder not found"), 0);

    ASSERT_TRUE(QDir(folder).removeRecursively());
    QTest::mouseClick(help.panel->btnBugReport(), Qt::LeftButton);
    // The one entry is from the first click. The second adds no folder and logs a single warning
    // instead.
    EXPECT_EQ(desktop.folders.size(), 1);
    EXPECT_FALSE(QDir(folder).exists()) << "the folder is not made again";
    EXPECT_TRUE(desktop.webPages.empty());
    EXPECT_EQ(log.count(" - WARNING - TarvoSync folder not found"), 1);
}

TEST(CheckUpdatePanel, StartsEmptyWithItsGroupShown) {
    Shown<CheckUpdate> update;
    EXPECT_EQ(update.panel->lblCheckUpdate()->text(), "<h3>Check update</h3>");
    EXPECT_EQ(update.panel->lblChangeLog()->text(), "<h3>Change log</h3>");
    EXPECT_TRUE(update.panel->lblVersion()->text().isEmpty());
    EXPECT_TRUE(update.panel->log()->text().isEmpty());
    // isVisible() is true only when the parents are visible too, which is why the frame has to be
    // shown.
    EXPECT_TRUE(update.panel->upToDateWidget()->isVisible());
    EXPECT_EQ(update.panel->btnUpdate()->text(), "UPDATE");
}

TEST(CheckUpdatePanel, EveryUpdateClickSignals) {
    Shown<CheckUpdate> update;
    QSignalSpy spy(update.panel, &CheckUpdate::update_now);
    QTest::mouseClick(update.panel->btnUpdate(), Qt::LeftButton);
    QTest::mouseClick(update.panel->btnUpdate(), Qt::LeftButton);
    EXPECT_EQ(spy.count(), 2);
}

TEST(CheckUpdatePanel, TheButtonStandsAtTheBottomRight) {
    Shown<CheckUpdate> update;
    update.panel->log()->setText(QStringLiteral("<ul><li>one fix</li></ul>"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&update.frame));
    // geometry() is relative to the parent, while mapTo() expects a point inside the button.
    // Subtracting the top left corner turns the bottom right one into such a point. In the 500 by
    // 500 frame it has to lie beyond 480 both ways.
    const QRect button = update.panel->btnUpdate()->geometry();
    const QPoint bottomRight =
        update.panel->btnUpdate()->mapTo(&update.frame, button.bottomRight() - button.topLeft());
    EXPECT_GT(bottomRight.y(), update.frame.height() - 20);
    EXPECT_GT(bottomRight.x(), update.frame.width() - 20);
}

// The parts of a panel, in their order: the visible widgets laid out in the frame, or in the
// scrolled content of the help panel.
QList<QWidget*> partsOf(QWidget* holder) {
    QList<QWidget*> parts;
    for (QWidget* part : holder->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (part->isVisible())
            parts.append(part);
    return parts;
}

// At the main window's smallest size the Help tab's panes are about 500 by 350 pixels: every
// part of both panels keeps the room its text needs, one under the other, and what does not
// fit the help pane scrolls.
TEST(HelpPanels, HoldInTheSmallestPane) {
    RecordingDesktop desktop;
    Shown<Help> help(targets(QDir::tempPath()), desktop);
    Shown<CheckUpdate> update;
    update.panel->lblVersion()->setText(QStringLiteral("Your version is up to date."));
    update.panel->upToDateWidget()->hide();
    for (QFrame* frame : {&help.frame, &update.frame}) {
        frame->resize(500, 350);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    }
    auto* helpContent = help.frame.findChild<QWidget*>(QStringLiteral("help_content"));
    ASSERT_NE(helpContent, nullptr);

    // The help parts are measured against the scrolled content, which may be taller than the pane.
    // The update panel has no such content here and must fit its frame.
    for (QWidget* holder : {helpContent, static_cast<QWidget*>(&update.frame)}) {
        int bottom = 0;
        for (QWidget* part : partsOf(holder)) {
            const QRect place = part->geometry();
            SCOPED_TRACE(part->metaObject()->className());
            // Wrapped text needs more height the narrower it gets, so such parts are asked for the
            // height at their actual width. The others give a fixed minimum.
            const int needed = part->hasHeightForWidth() ? part->heightForWidth(place.width())
                                                         : part->minimumSizeHint().height();
            EXPECT_GE(place.height(), needed);
            EXPECT_GE(place.top(), bottom) << "overlaps the part above it";
            EXPECT_LE(place.bottom(), holder->height());
            // QRect::bottom() is the last row inside the part. One at top 0 with height 40 ends at
            // 39, and the next may start at 40.
            bottom = place.bottom();
        }
    }
    for (QPushButton* button : {help.panel->btnContact(), help.panel->btnDoc(),
                                help.panel->btnBugReport(), update.panel->btnUpdate()}) {
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_GE(button->width(), button->sizeHint().width()) << "its text is cut";
    }
    EXPECT_GE(help.panel->btnDoc()->width(), 130);
    // The version line stands under the title, not halfway down the pane.
    EXPECT_LT(update.panel->lblVersion()->geometry().top(), 100);
}
