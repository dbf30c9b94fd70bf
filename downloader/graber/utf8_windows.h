#pragma once

// Windows only: UTF-8 text to the wide strings of the Win32 API.
#include <windows.h>

#include <string>
#include <string_view>

namespace graber {

inline std::wstring widen(std::string_view text) {
    if (text.empty())
        return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

}  // namespace graber
