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

namespace {

Help::Targets targets(const QString& logFolder, Platform platform = Platform::Other) {
    Help::Targets t;
    t.supportPage = QUrl(QStringLiteral("https://site.test/support/help-center"));
    t.documentation = QUrl(QStringLiteral("https://docs.test/start"));
    t.logFolder = logFolder;
    t.platform = platform;
    return t;
}

// A panel on a frame, as the dashboard shows it.
template <typename Panel>
struct Shown {
    template <typename... Args>
    explicit Shown(Args&&... args) : panel(new Panel(std::forward<Args>(args)...)) {
        frame.setLayout(panel);
        frame.resize(500, 500);
        frame.show();
    }
    QFrame frame;
    Panel* panel;
};

}  // namespace

TEST(HelpPanel, ContactAndDocumentationOpenTheirPages) {
    FakeDesktop desktop;
    Shown<Help> help(desktop, targets(QDir::tempPath()));
    QTest::mouseClick(help.panel->btnContact(), Qt::LeftButton);
    QTest::mouseClick(help.panel->btnDoc(), Qt::LeftButton);
    ASSERT_EQ(desktop.urls.size(), 2u);
    EXPECT_EQ(desktop.urls[0].toString(), "https://site.test/support/help-center");
    EXPECT_EQ(desktop.urls[1].toString(), "https://docs.test/start");
    EXPECT_TRUE(desktop.launches.empty());
}

TEST(HelpPanel, TargetsComeFromTheSettings) {
    const auto t = Help::Targets::fromSettings();
    EXPECT_TRUE(t.supportPage.toString().endsWith("/support/help-center"));
    EXPECT_TRUE(t.documentation.toString().endsWith("/start"));
    EXPECT_FALSE(t.documentation.toString().endsWith("//start"));
    EXPECT_EQ(t.logFolder, tarvolog::USERDIR_TARVOSYNC_PATH());
}

TEST(HelpPanel, BugReportOpensTheLogFolderUntilItIsGone) {
    TestLog log;
    QTemporaryDir home;
    const QString folder = home.filePath("TarvoSync");
    ASSERT_TRUE(QDir().mkpath(folder));
    FakeDesktop desktop;
    Shown<Help> help(desktop, targets(folder));

    QTest::mouseClick(help.panel->btnBugReport(), Qt::LeftButton);
    ASSERT_EQ(desktop.launches.size(), 1u);
    EXPECT_EQ(desktop.launches[0].program, "xdg-open");
    EXPECT_EQ(desktop.launches[0].arguments, QStringList{QDir::toNativeSeparators(folder)});
    EXPECT_EQ(log.count("TarvoSync folder not found"), 0);

    ASSERT_TRUE(QDir(folder).removeRecursively());
    QTest::mouseClick(help.panel->btnBugReport(), Qt::LeftButton);
    EXPECT_EQ(desktop.launches.size(), 1u);
    EXPECT_TRUE(desktop.urls.empty());
    EXPECT_EQ(log.count(" - WARNING - TarvoSync folder not found"), 1);
}

TEST(OpenFolder, UsesEachSystemsFileManager) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("-odd name");
    const QString native = QDir::toNativeSeparators(folder);
    struct Case {
        Platform platform;
        QString program;  // empty: the shell's open action
        QStringList arguments;
    };
    const Case cases[] = {
        {Platform::Windows, {}, {}},
        {Platform::MacOS, "open", {"--", native}},
        {Platform::Other, "xdg-open", {native}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.platform));
        FakeDesktop desktop;
        EXPECT_TRUE(openFolder(desktop, folder, true, c.platform));
        EXPECT_TRUE(QDir(folder).exists());
        if (c.program.isEmpty()) {
            EXPECT_EQ(desktop.localPaths, std::vector<QString>{native});
            EXPECT_TRUE(desktop.launches.empty());
        } else {
            ASSERT_EQ(desktop.launches.size(), 1u);
            EXPECT_EQ(desktop.launches[0].program, c.program);
            EXPECT_EQ(desktop.launches[0].arguments, c.arguments);
        }
    }
}

TEST(OpenFolder, AFileManagerThatCannotStartIsLogged) {
    TestLog log;
    QTemporaryDir dir;
    FakeDesktop desktop;
    desktop.startSucceeds = false;
    EXPECT_FALSE(openFolder(desktop, dir.path(), false, Platform::Other));
    EXPECT_EQ(log.count("openFolder - could not start xdg-open: no such program"), 1);
}

TEST(CheckUpdatePanel, StartsEmptyWithItsGroupShown) {
    Shown<CheckUpdate> update;
    EXPECT_EQ(update.panel->lblCheckUpdate()->text(), "<h3>Check update</h3>");
    EXPECT_EQ(update.panel->lblChangeLog()->text(), "<h3>Change log</h3>");
    EXPECT_TRUE(update.panel->lblVersion()->text().isEmpty());
    EXPECT_TRUE(update.panel->log()->text().isEmpty());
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
    const QRect button = update.panel->btnUpdate()->geometry();
    const QPoint bottomRight =
        update.panel->btnUpdate()->mapTo(&update.frame, button.bottomRight() - button.topLeft());
    EXPECT_GT(bottomRight.y(), update.frame.height() - 20);
    EXPECT_GT(bottomRight.x(), update.frame.width() - 20);
}
