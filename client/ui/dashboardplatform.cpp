#include "ui/dashboardplatform.h"

namespace dashboardplatform {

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
