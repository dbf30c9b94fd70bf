/*
 * Sends QSettings for both scopes and both file formats to files under the given folder.
 */
#include <QSettings>

#include "testsettings.h"

void isolateSettings(const QString& folder) {
    for (const auto scope : {QSettings::UserScope, QSettings::SystemScope}) {
        QSettings::setPath(QSettings::NativeFormat, scope, folder);
        QSettings::setPath(QSettings::IniFormat, scope, folder);
    }
}
