#pragma once

#include <QString>

// The build settings (CMake cache variables, see README.md). In a development build the web
// addresses may be overridden by the environment variables TARVOSYNC_SWEB_URL,
// TARVOSYNC_DOC_URL and TARVOSYNC_INSTALLER_URL; a packaged build ignores them.
// The crash-report DSN is not offered here: only the application context hands it to the
// crash-report handler.
namespace appsettings {

QString version();
QString environment();
bool packaged();
// The farm's web site and API base address, always ending in "/".
QString swebUrl();
QString docUrl();
QString installerUrl();

}  // namespace appsettings
