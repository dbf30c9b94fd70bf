#include "ui/dashboardplatform.h"

namespace dashboardplatform {

Platform current() {
#if defined(Q_OS_WIN)
    return Platform::Windows;
#elif defined(Q_OS_MACOS)
    return Platform::MacOS;
#else
    return Platform::Other;
#endif
}

QString updatePath(Platform platform) {
    // Only Windows has a document of its own; every other system reads the macOS one.
    return platform == Platform::Windows ? QStringLiteral("api/tarvotools/tarvosync/win/-.json")
                                         : QStringLiteral("api/tarvotools/tarvosync/mac/-.json");
}

QString updaterResource(Platform platform) {
    return platform == Platform::Windows ? QStringLiteral("updater.exe")
                                         : QStringLiteral("updater");
}

bool updatesThroughUpdater(Platform platform) {
    return platform == Platform::Windows;
}

int spacerTabOffset(Platform platform) {
    switch (platform) {
        case Platform::Windows:
            return 262;
        case Platform::MacOS:
            return 352;
        case Platform::Other:
            break;
    }
    return 402;
}

int tabMinWidthEx(Platform platform) {
    return platform == Platform::Windows ? 25 : 15;
}

}  // namespace dashboardplatform
