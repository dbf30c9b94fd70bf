// clang-format off
#include <windows.h>
// clang-format on

#include <QDir>

#include "hostpeer.h"

namespace hostpeer {

QString hostPath(const QString& path) {
    // wine's own export; absent on Windows, where the peers would be Windows programs too.
    using UnixName = char*(CDECL*)(LPCWSTR);
    // Through void(*)(), the generic function type that the compiler lets any other cast to.
    const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName)
        return path;
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    char* converted = unixName(native.c_str());
    if (!converted)
        return path;
    const QString result = QString::fromUtf8(converted);
    HeapFree(GetProcessHeap(), 0, converted);
    return result;
}

}  // namespace hostpeer
