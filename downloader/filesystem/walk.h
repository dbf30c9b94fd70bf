#pragma once

// The depth-first walk shared by walkFiles and MissingFrom. Iterative, so that a deep
// tree cannot exhaust the stack, and with one path buffer reused for every file.

#include <string>
#include <string_view>
#include <vector>

#include "filesystem/inode.h"

namespace filesystem::detail {

// A child name that could leave the local folder or name something else than a child.
// A zero byte counts too: the system would cut the path there ("..\0x" is "..").
inline bool safeName(std::string_view name) noexcept {
    using namespace std::string_view_literals;
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:\0"sv) == std::string_view::npos;
}

// visit(const std::string& path, const Inode& file) for every file, depth first,
// children in the order of the map.
template <class Visit>
void walk(const Inode& root, std::string path, Visit&& visit) {
    struct Frame {
        ChildMap::const_iterator next, end;
        std::size_t pathSize;
    };
    if (root.isFile())
        visit(path, root);
    std::vector<Frame> stack;
    stack.push_back({root.Children.begin(), root.Children.end(), path.size()});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.end) {
            stack.pop_back();
            continue;
        }
        const auto& [name, child] = *top.next++;
        if (!safeName(name))
            continue;
        path.resize(top.pathSize);
        path += '/';
        path += name;
        if (child.isFile()) {
            visit(path, child);
        } else if (!child.Children.empty()) {
            stack.push_back({child.Children.begin(), child.Children.end(), path.size()});
        }
    }
}

}  // namespace filesystem::detail
