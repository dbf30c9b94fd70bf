// Windows: the value "TARVOSync" under the user's Run key, as the installer writes it
// (cmake/NSIS.template.in): the program's path in double quotes.
#include <windows.h>

#include <QDir>

#include "autostart/autostart.h"
#include "autostart/runkeyautostart.h"

RunKeyAutostart::RunKeyAutostart(QString program) : m_program(std::move(program)) {}

QString RunKeyAutostart::value() const {
    return QLatin1Char('"') + QDir::toNativeSeparators(m_program) + QLatin1Char('"');
}

bool RunKeyAutostart::isEnabled() const {
    DWORD size = 0;
    // With no buffer given, the call only reports the size in bytes. A missing value, or one that
    // is not REG_SZ, gives an error status and so reads as off.
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_REG_SZ,
                                        nullptr, nullptr, &size);
    // An empty string still takes its terminating null, 2 bytes, so only a larger size counts as
    // on. The stored path is not compared with m_program.
    return status == ERROR_SUCCESS && size > sizeof(wchar_t);
}

bool RunKeyAutostart::setEnabled(bool enabled, QString* error) {
    LSTATUS status;
    if (enabled) {
        const std::wstring text = value().toStdWString();
        // The size is counted in bytes and has to include the terminating null.
        status = RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName, REG_SZ, text.c_str(),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    } else {
        status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName);
        // A value that is already gone is what the caller wanted, so switching off can be
        // repeated.
        if (status == ERROR_FILE_NOT_FOUND)
            status = ERROR_SUCCESS;
    }
    if (status != ERROR_SUCCESS && error)
        *error = QStringLiteral("the Run key could not be changed (error %1)").arg(status);
    return status == ERROR_SUCCESS;
}

std::unique_ptr<Autostart> createSystemAutostart(const QString& program) {
    return std::make_unique<RunKeyAutostart>(program);
}
