// Windows: the client's settings live in the registry of the current user, where an
// administrator or a deployment tool expects them.
#include <gtest/gtest.h>

#include <QSettings>

#include "downloads/downloadsettings.h"

TEST(SettingsRegistry, TheClientsSettingsAreUnderTheUsersSoftwareKey) {
    const QString value = QStringLiteral("C:\\Users\\Renée\\TARVO frames");
    {
        auto settings = DownloadSettings::openClientSettings();
        settings->setValue(QStringLiteral("download/local_folder"), value);
        settings->sync();
        EXPECT_EQ(settings->status(), QSettings::NoError);
    }
    QSettings registry(QStringLiteral("HKEY_CURRENT_USER\\Software\\tarvocomputing\\tarvosync"),
                       QSettings::NativeFormat);
    EXPECT_EQ(registry.value(QStringLiteral("download/local_folder")).toString(), value);
    registry.remove(QStringLiteral("download/local_folder"));
}
