/*
 * Describes Windows updates: Yes starts the updater that ships beside the client.
 */
#include "updates/updateplatform.h"

UpdatePlatform UpdatePlatform::current() {
    return {QStringLiteral("api/tarvotools/tarvosync/win/-.json"), QStringLiteral("updater.exe"),
            true};
}
