/*
 * Hands out the values fixed at build time; in a development build an environment variable can
 * replace each web address.
 */
#include "base/appsettings.h"

#include "base/webaddress.h"
#include "client/build_settings.h"

namespace appsettings {
namespace {

QString webAddress(const char* variable, const char* built) {
    if (!client::build::kPackaged) {
        QString overridden = qEnvironmentVariable(variable).trimmed();
        // A variable that is unset or holds only blanks leaves the built address in force.
        if (!overridden.isEmpty())
            return overridden;
    }
    return QString::fromUtf8(built);
}

}  // namespace

QString version() {
    return QString::fromUtf8(client::build::kVersion);
}
QString environment() {
    return QString::fromUtf8(client::build::kEnvironment);
}
bool packaged() {
    return client::build::kPackaged;
}

// The slash is added after the choice, so an overridden address gets it too.
QString swebUrl() {
    // Request paths are appended to it.
    return withTrailingSlash(webAddress("TARVOSYNC_SWEB_URL", client::build::kSwebUrl));
}

QString docUrl() {
    return webAddress("TARVOSYNC_DOC_URL", client::build::kDocUrl);
}
QString installerUrl() {
    return webAddress("TARVOSYNC_INSTALLER_URL", client::build::kInstallerUrl);
}

}  // namespace appsettings
