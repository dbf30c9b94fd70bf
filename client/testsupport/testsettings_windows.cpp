#include <QSettings>

#include "testsettings.h"

// The native store is the registry of the tests' wine prefix: no folder can stand in for it,
// so CMake runs the tests that touch it one at a time and each starts from an empty key.
void isolateSettings(const QString& folder) {
    for (const auto scope : {QSettings::UserScope, QSettings::SystemScope})
        QSettings::setPath(QSettings::IniFormat, scope, folder);
    QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software\\tarvocomputing"),
              QSettings::NativeFormat)
        .clear();
}
