#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "localfs/localfs.h"

namespace filesystem {

using Bytes = std::vector<std::uint8_t>;
// The file hash of a run: an open local file in, (hash bytes, error) out. The comparison opens
// the file itself, so that a hash never reads through a link (see localfs).
using HashFunc = std::function<std::pair<Bytes, errors::Error>(const localfs::File& file)>;
// Optional filter on a file's RemotePath; an empty function accepts everything.
using PathFilter = std::function<bool(std::string_view remotePath)>;

struct Missing;

// A node of a remote folder's listing. A file has IsDir false and no children.
struct Inode {
    bool IsDir = false;
    std::int64_t Size = 0;
    Bytes Hash;
    std::map<std::string, Inode> Children;

    bool isFile() const noexcept { return !IsDir && Children.empty(); }
    std::int64_t CountFiles() const noexcept;
    std::string String() const;

    // Compares this subtree with the local folder root. Mismatched files are removed when
    // removeMismatch is set, except those that keep rejects (they would never be fetched
    // again). The list is valid together with the aggregate error. A symbolic link below root
    // where the listing has a file or a folder is never followed, removed or replaced: it is
    // an error for that entry, and nothing below it is listed.
    std::pair<std::vector<Missing>, errors::Error> MissingFrom(const std::string& root,
                                                               const HashFunc& hasher,
                                                               bool removeMismatch,
                                                               const PathFilter& keep = {}) const;
};

// Calls visit(path, node) for every file of the subtree, depth first, skipping unsafe names.
void walkFiles(const Inode& node, const std::string& path,
               const std::function<void(const std::string& path, const Inode& file)>& visit);

// One local file that is absent or different from the listing.
struct Missing {
    std::string Base;
    std::string path;  // "/a/b.png", or empty when the compared node is itself a file
    std::int64_t Size = 0;
    Bytes Hash;
    HashFunc Hasher;
    // Why the file cannot be replaced (its removal failed): its transfer fails with this error.
    errors::Error Err;

    std::string LocalPath() const;
    std::string RemotePath() const;
    std::pair<bool, errors::Error> HashEqual(bool removeMismatch) const;
    std::pair<bool, errors::Error> HashEqualSize(bool removeMismatch, std::int64_t localSize) const;
};

}  // namespace filesystem
