/*
 * Finds where a path lies below a local root, and how much space is free for a path that may not
 * exist yet. Resolve opens the root as named, then walks down one name at a time, each folder
 * opened from the handle of the one before. It stops before the last name, which it returns
 * unopened beside its parent's handle. FreeSpace goes the other way, climbing from a missing path
 * to a parent that exists.
 */
#include "localfs/localfs.h"

#include <filesystem>

namespace localfs {

const errors::Error ErrSymlink = errors::Error::New("symbolic link not followed");
const errors::Error ErrInUse = errors::Error::New("the file is in use by another program");

namespace {

bool isSeparator(char c) {
    return c == '/' || c == kSeparator;
}

// root split into the folder that holds it and its last name.
std::pair<std::string, std::string> splitLast(const std::string& root) {
    // "/data/out/" gives "/data/" and "out", and "out" gives "." and "out". "/" alone gives "/"
    // and an empty name, since the loop keeps the first character.
    std::size_t end = root.size();
    while (end > 1 && isSeparator(root[end - 1]))
        --end;
    std::size_t start = end;
    while (start > 0 && !isSeparator(root[start - 1]))
        --start;
    return {start == 0 ? std::string(".") : std::string(root, 0, start),
            std::string(root, start, end - start)};
}

// Opens a folder that the user named, made first with its parents when createFolders asks
// for it. Its links are followed: the user chose this path.
std::pair<Dir, errors::Error> openNamed(const std::string& path, bool createFolders) {
    auto [dir, err] = Dir::Open(path);
    // Only a missing folder leads to creation; a denied or otherwise failed open is returned as it
    // is.
    if (!err || !createFolders || !errors::IsNotExist(err))
        return {std::move(dir), err};
    std::error_code ec;
    std::filesystem::create_directories(
        std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
    if (ec)
        return {Dir(), errors::Error::FromCode("mkdir " + path + ": " + ec.message(), ec)};
    return Dir::Open(path);
}

}  // namespace

std::pair<Place, errors::Error> Resolve(const std::string& root, std::string_view rel,
                                        bool createFolders) {
    if (rel.empty()) {
        auto [parent, name] = splitLast(root);
        auto [dir, err] = openNamed(parent, createFolders);
        if (err)
            return {Place{}, err};
        return {Place{std::move(dir), std::move(name)}, errors::Error()};
    }
    auto [dir, err] = openNamed(root, createFolders);
    if (err)
        return {Place{}, err};
    std::size_t pos = 0;
    while (true) {
        while (pos < rel.size() && isSeparator(rel[pos]))
            ++pos;
        std::size_t end = pos;
        while (end < rel.size() && !isSeparator(rel[end]))
            ++end;
        std::string_view name = rel.substr(pos, end - pos);
        std::size_t next = end;
        while (next < rel.size() && isSeparator(rel[next]))
            ++next;
        if (next >= rel.size())
            return {Place{std::move(dir), std::string(name)}, errors::Error()};
        auto [sub, subErr] = dir.Sub(name, createFolders);
        if (subErr)
            return {Place{}, subErr};
        // The move closes the previous folder's handle, so only one folder stays open however deep
        // rel goes.
        dir = std::move(sub);
        pos = next;
    }
}

std::pair<std::int64_t, errors::Error> FreeSpace(const std::string& path) {
    std::string at = path.empty() ? std::string(".") : path;
    while (true) {
        auto [bytes, err] = detail::freeSpaceOf(at);
        if (!err || !errors::IsNotExist(err))
            return {bytes, err};
        auto [parent, name] = splitLast(at);
        // Ends the climb at the top: "/" splits into itself and ".", the parent of a bare name,
        // splits into "." again.
        if (parent == at || name.empty() || name == ".")
            return {bytes, err};
        at = parent;
    }
}

}  // namespace localfs
