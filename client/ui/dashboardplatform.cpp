/*
 * Answers each per-system question from the Platform argument alone, so any system's branch can be
 * exercised on any build.
 */
#include "ui/dashboardplatform.h"

namespace dashboardplatform {

QString updatePath(Platform platform) {
    // Linux leaves the switch for the final return, which also serves a value outside the enum.
    switch (platform) {
        case Platform::Windows:
            return QStringLiteral("api/tarvotools/tarvosync/win/-.json");
        case Platform::MacOS:
            return QStringLiteral("api/tarvotools/tarvosync/mac/-.json");
        case Platform::Linux:
            break;
    }
    return QStringLiteral("api/tarvotools/tarvosync/linux/-.json");
}

QString updaterResource(Platform platform) {
    return platform == Platform::Windows ? QStringLiteral("updater.exe")
                                         : QStringLiteral("updater");
}

bool updatesThroughUpdater(Platform platform) {
    return platform == Platform::Windows;
}

// True on macOS although updatesThroughUpdater() is false there.
bool shipsUpdater(Platform platform) {
    return platform != Platform::Linux;
}

// A window 1000 pixels wide gets a spacer of 738 on Windows, 648 on macOS and 598 on Linux.
int spacerTabOffset(Platform platform) {
    switch (platform) {
        case Platform::Windows:
            return 262;
        case Platform::MacOS:
            return 352;
        case Platform::Linux:
            break;
    }
    return 402;
}

int tabMinWidthEx(Platform platform) {
    return platform == Platform::Windows ? 25 : 15;
}

}  // namespace dashboardplatform
