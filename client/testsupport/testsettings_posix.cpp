#include <QByteArray>
#include <QFile>
#include <QSettings>

#include "testsettings.h"

void isolateSettings(const QString& folder) {
    for (const auto scope : {QSettings::UserScope, QSettings::SystemScope}) {
        QSettings::setPath(QSettings::NativeFormat, scope, folder);
        QSettings::setPath(QSettings::IniFormat, scope, folder);
    }
    // The user's data folder too (the journal of unfinished uploads).
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder + QStringLiteral("/data")));
}
