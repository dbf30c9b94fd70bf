#pragma once

#include <string>
#include <string_view>

#include "filesystem/inode.h"

namespace fstest {

// True when every path the walk yields is "" or "/"-separated components that are all
// ordinary names: nothing that could climb out of the local folder, change drive or
// cut the path short.
inline bool allPathsSafe(const filesystem::Inode& root) {
    bool safe = true;
    filesystem::walkFiles(root, "", [&](const std::string& path, const filesystem::Inode&) {
        if (path.empty())
            return;
        if (path.front() != '/' ||
            path.find_first_of(std::string_view("\\:\0", 3)) != std::string::npos)
            safe = false;
        std::string_view rest(path);
        while (!rest.empty()) {
            rest.remove_prefix(1);
            const std::string_view part = rest.substr(0, rest.find('/'));
            if (part.empty() || part == "." || part == "..")
                safe = false;
            rest.remove_prefix(part.size());
        }
    });
    return safe;
}

}  // namespace fstest
