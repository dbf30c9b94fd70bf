/*
 * Checks RunKeyAutostart against the registry of the account that runs the tests. One test writes
 * and removes the value through the class; the other writes the installer's text directly and lets
 * the class read it. Both work on the same value under HKEY_CURRENT_USER, so they must not run at
 * the same time, and each ends with the value removed.
 */
#include "autostart/runkeyautostart.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <QFile>

#include <string>

namespace {

std::wstring runValue() {
    wchar_t text[1024];
    DWORD size = sizeof text;
    if (RegGetValueW(HKEY_CURRENT_USER, RunKeyAutostart::kRunKey, RunKeyAutostart::kValueName,
                     RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
        return L"<none>";
    return text;
}

TEST(RunKeyAutostartTest, TheOptionWritesAndRemovesTheInstallersValue) {
    RunKeyAutostart autostart(
        QStringLiteral("C:/Users/ann/AppData/Local/Programs/TARVOSync/TARVOSync.exe"));
    QString error;
    // Brings the registry to a known state first: a value left there is removed, and a missing one
    // counts as success.
    ASSERT_TRUE(autostart.setEnabled(false, &error));
    EXPECT_FALSE(autostart.isEnabled());
    EXPECT_EQ(runValue(), L"<none>");

    ASSERT_TRUE(autostart.setEnabled(true, &error)) << error.toStdString();
    EXPECT_TRUE(autostart.isEnabled());
    EXPECT_EQ(runValue(),
              L"\"C:\\Users\\ann\\AppData\\Local\\Programs\\TARVOSync\\TARVOSync.exe\"");

    ASSERT_TRUE(autostart.setEnabled(false, &error));
    EXPECT_EQ(runValue(), L"<none>");
    EXPECT_TRUE(autostart.setEnabled(false, &error));
}

TEST(RunKeyAutostartTest, TheInstallersChoiceIsShownByTheOption) {
    // What the installer writes when its "Start TARVOSync when I log in" is ticked.
    QFile nsis(QStringLiteral(TARVO_TEST_SOURCE_DIR "/cmake/NSIS.template.in"));
    ASSERT_TRUE(nsis.open(QIODevice::ReadOnly));
    const QByteArray script = nsis.readAll();
    // Ties the text written below to the installer's script: a change of its key or its quoting
    // fails here.
    ASSERT_TRUE(
        script.contains("!define RUN_KEY \"Software\\Microsoft\\Windows\\CurrentVersion\\Run\""));
    ASSERT_TRUE(
        script.contains("WriteRegStr HKCU \"${RUN_KEY}\" \"${APP}\" '\"$INSTDIR\\${EXE}\"'"));

    const std::wstring installed =
        L"\"C:\\Users\\ann\\AppData\\Local\\Programs\\TARVOSync\\TARVOSync.exe\"";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, RunKeyAutostart::kRunKey,
                              RunKeyAutostart::kValueName, REG_SZ, installed.c_str(),
                              static_cast<DWORD>((installed.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RunKeyAutostart autostart(
        QStringLiteral("C:/Users/ann/AppData/Local/Programs/TARVOSync/TARVOSync.exe"));
    EXPECT_TRUE(autostart.isEnabled());
    // The program was given with forward slashes, so equality also needs value() to turn them into
    // backslashes.
    EXPECT_EQ(autostart.value().toStdWString(), installed);
    // The installer's uninstall step removes the same value: the option then says off.
    ASSERT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, RunKeyAutostart::kRunKey,
                                 RunKeyAutostart::kValueName),
              ERROR_SUCCESS);
    EXPECT_FALSE(autostart.isEnabled());
}

}  // namespace
