#pragma once

#include <string>

namespace filesystem {

// The separator the local file system expects. Listings always use "/".
#ifdef _WIN32
inline constexpr char kNativeSeparator = '\\';
#else
inline constexpr char kNativeSeparator = '/';
#endif

// Turns every "/" of path into separator (in place); nothing is inserted or removed.
inline void toSeparator(std::string& path, char separator) noexcept {
    if (separator == '/')
        return;
    for (char& c : path) {
        if (c == '/')
            c = separator;
    }
}

}  // namespace filesystem
