/*
 * Converts text between UTF-8 and UTF-16 by calling the Win32 converter twice, first to measure
 * the result and then to fill a string of exactly that size.
 */
#pragma once

// Windows only: UTF-8 text to and from the UTF-16 strings of the Win32 API.
#include <windows.h>

#include <string>
#include <string_view>

namespace localfs {

inline std::wstring Widen(std::string_view text) {
    // Both conversion calls fail on a source length of 0, so empty text is answered before them.
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
    return out;
}

inline std::string Narrow(std::wstring_view text) {
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace localfs
