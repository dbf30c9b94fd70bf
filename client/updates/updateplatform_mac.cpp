/*
 * Describes macOS updates: an updater ships, yet Yes opens the download page.
 */
#include "updates/updateplatform.h"

UpdatePlatform UpdatePlatform::current() {
    return {QStringLiteral("api/tarvotools/tarvosync/mac/-.json"), QStringLiteral("updater"),
            false};
}
