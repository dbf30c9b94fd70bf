#include "updates/updateplatform.h"

// No updater ships for Linux: a new version comes from the download page.
UpdatePlatform UpdatePlatform::current() {
    return {QStringLiteral("api/tarvotools/tarvosync/linux/-.json"), QString(), false};
}
