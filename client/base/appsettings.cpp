#include "base/appsettings.h"

#include "client/build_settings.h"

namespace appsettings {
namespace {

QString webAddress(const char* variable, const char* built) {
    if (!client::build::kPackaged) {
        const QString overridden = qEnvironmentVariable(variable).trimmed();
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

QString swebUrl() {
    QString url = webAddress("TARVOSYNC_SWEB_URL", client::build::kSwebUrl);
    // Request paths are appended to it.
    if (!url.endsWith(QLatin1Char('/')))
        url += QLatin1Char('/');
    return url;
}

QString docUrl() {
    return webAddress("TARVOSYNC_DOC_URL", client::build::kDocUrl);
}
QString installerUrl() {
    return webAddress("TARVOSYNC_INSTALLER_URL", client::build::kInstallerUrl);
}

}  // namespace appsettings
