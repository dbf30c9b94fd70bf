#include "ui/widgets/traynotifier.h"

#include <gtest/gtest.h>

#include <QSystemTrayIcon>

namespace {

// The tray shows one balloon at a time and reports a click without saying on which: the last
// balloon's own action runs, and a balloon without one leaves the click to the main window.
TEST(TrayNotifier, ABalloonClickRunsTheLastBalloonsOwnAction) {
    QSystemTrayIcon tray;
    TrayNotifier notifier(tray);
    EXPECT_FALSE(notifier.balloonClicked()) << "no balloon yet";
    int opened = 0;
    notifier.notify("Download complete", "p.vu3 is complete", QString(), [&] { ++opened; });
    EXPECT_TRUE(notifier.balloonClicked());
    EXPECT_EQ(opened, 1);
    notifier.notify("Upload started in TARVOSync", "4821 scene.vu3", QString());
    EXPECT_FALSE(notifier.balloonClicked());
    EXPECT_EQ(opened, 1);
}

}  // namespace
