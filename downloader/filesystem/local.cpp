// Comparison of a listed subtree with the local folder.
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "filesystem/inode.h"
#include "filesystem/native_path.h"
#include "filesystem/walk.h"

namespace filesystem {
namespace {

using errors::Error;

struct LocalStatus {
    bool exists = false;
    bool isDir = false;
    std::int64_t size = 0;
    Error err;  // a failure other than "does not exist"
};

LocalStatus statLocal(const std::string& localPath) {
    struct stat st;
    if (::stat(localPath.c_str(), &st) == 0)
        return {true, S_ISDIR(st.st_mode), static_cast<std::int64_t>(st.st_size), {}};
    const int e = errno;
    // A missing file, or a missing folder on its path. A file in the place of a folder
    // (ENOTDIR) is a real failure the user has to see.
    if (e == ENOENT)
        return {};
    return {false, false, 0, Error::FromErrno("stat", localPath, e)};
}

// What the decision needs of a listed file, without building a Missing for it.
struct Listed {
    const std::string& path;
    std::int64_t size;
    const HashBytes& hash;
    const HashFunc& hasher;
};

// The decision of HashEqualSize. mayRemove() is asked only when a mismatch would be removed.
template <class MayRemove>
std::pair<bool, Error> decide(const Listed& f, const std::string& localPath, std::int64_t localSize,
                              bool removeMismatch, MayRemove&& mayRemove) {
    // Shorter: a later transfer resumes it.
    if (localSize < f.size)
        return {false, {}};
    if (localSize == f.size) {
        if (!f.hasher) {
            return {true, Error::New("cannot compute checksum " + f.path + ": no hash function")};
        }
        auto [sum, err] = f.hasher(localPath);
        // Neither removed nor fetched: the file may be in use.
        if (err)
            return {true, Error::Wrap("cannot compute checksum " + f.path, err)};
        if (sum == f.hash)
            return {true, {}};
    }
    if (removeMismatch && mayRemove()) {
        if (std::remove(localPath.c_str()) != 0) {
            return {false, Error::Wrap("cannot remove mismatch",
                                       Error::FromErrno("remove", localPath, errno))};
        }
    }
    return {false, {}};
}

// Bytes of a remote path that stay as they are; everything else is written %XX.
constexpr std::array<bool, 256> plainBytes() {
    std::array<bool, 256> t{};
    for (int c = 'A'; c <= 'Z'; ++c)
        t[c] = true;
    for (int c = 'a'; c <= 'z'; ++c)
        t[c] = true;
    for (int c = '0'; c <= '9'; ++c)
        t[c] = true;
    for (unsigned char c : std::string_view("-_.~$&+:=@/"))
        t[c] = true;
    return t;
}
constexpr std::array<bool, 256> kPlain = plainBytes();

std::string escapeRemote(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (kPlain[c]) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string Missing::LocalPath() const {
    std::string out;
    out.reserve(Base.size() + path.size());
    out += Base;
    out += path;
    toSeparator(out, kNativeSeparator);
    return out;
}

std::string Missing::RemotePath() const {
    return escapeRemote(path);
}

std::pair<bool, Error> Missing::HashEqual(bool removeMismatch) const {
    const std::string local = LocalPath();
    LocalStatus st = statLocal(local);
    if (st.err)
        return {false, st.err};
    // A folder where the file belongs is never hashed nor removed; its transfer reports it.
    if (!st.exists || st.isDir)
        return {false, {}};
    return decide(Listed{path, Size, Hash, Hasher}, local, st.size, removeMismatch,
                  [] { return true; });
}

std::pair<bool, Error> Missing::HashEqualSize(bool removeMismatch, std::int64_t localSize) const {
    return decide(Listed{path, Size, Hash, Hasher}, LocalPath(), localSize, removeMismatch,
                  [] { return true; });
}

std::pair<std::vector<Missing>, Error> Inode::MissingFrom(const std::string& root,
                                                          const HashFunc& hasher,
                                                          bool removeMismatch,
                                                          const PathFilter& keep) const {
    std::vector<Missing> missing;
    Error all;
    std::string local;  // reused for every file
    auto add = [&](const std::string& path, const Inode& file) {
        missing.push_back(Missing{root, path, file.Size, file.Hash, hasher, {}});
    };
    detail::walk(*this, std::string(), [&](const std::string& path, const Inode& file) {
        local.assign(root);
        local.append(path);
        toSeparator(local, kNativeSeparator);
        LocalStatus st = statLocal(local);
        if (st.err || !st.exists || st.isDir) {
            all = errors::Append(std::move(all), st.err);
            add(path, file);
            return;
        }
        // A mismatch that the filter rejects would never be fetched again: keep it.
        auto mayRemove = [&] { return !keep || keep(escapeRemote(path)); };
        auto [equal, err] = decide(Listed{path, file.Size, file.Hash, hasher}, local, st.size,
                                   removeMismatch, mayRemove);
        if (equal) {
            all = errors::Append(std::move(all), err);
        } else {
            // A file that could not be removed cannot be replaced: its transfer fails with why.
            add(path, file);
            missing.back().Err = std::move(err);
        }
    });
    return {std::move(missing), std::move(all)};
}

}  // namespace filesystem
