/*
 * Builds in-memory Inode trees as one nested expression: dir() takes name and Inode pairs, and
 * each child can come from file() or another dir().
 */
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "filesystem/inode.h"

namespace fstest {

inline filesystem::Inode file(std::int64_t size, filesystem::Bytes hash = {}) {
    filesystem::Inode n;
    n.Size = size;
    n.Hash = std::move(hash);
    return n;
}

inline filesystem::Inode dir(
    std::initializer_list<std::pair<const std::string, filesystem::Inode>> children) {
    filesystem::Inode n;
    n.IsDir = true;
    n.Children = children;
    return n;
}

}  // namespace fstest
