// Comparison of a listed subtree with the local folder. Every file is looked at from an open
// handle of its folder and never through a symbolic link (localfs).
#include <array>
#include <cerrno>
#include <memory>

#include "filesystem/inode.h"
#include "filesystem/native_path.h"
#include "filesystem/walk.h"
#include "localfs/localfs.h"

namespace filesystem {
namespace {

using errors::Error;

// What the decision needs of a listed file, without building a Missing for it.
struct Listed {
    const std::string& path;
    std::int64_t size;
    const HashBytes& hash;
    const HashFunc& hasher;
};

Error linkError(const std::string& localPath, const char* listedAs) {
    return Error::Wrapped(
        localPath + ": symbolic link not followed (the listing has a " + listedAs + " there)",
        localfs::ErrSymlink);
}

// The decision of HashEqualSize on the file name inside parent. mayRemove() is asked only when
// a mismatch would be removed.
template <class MayRemove>
std::pair<bool, Error> decide(const Listed& f, const localfs::Dir& parent, std::string_view name,
                              std::int64_t localSize, bool removeMismatch, MayRemove&& mayRemove) {
    // Shorter: a later transfer resumes it.
    if (localSize < f.size)
        return {false, {}};
    if (localSize == f.size) {
        if (!f.hasher) {
            return {true, Error::New("cannot compute checksum " + f.path + ": no hash function")};
        }
        auto [file, openErr] = parent.OpenRead(name);
        if (openErr)
            return {true, Error::Wrap("cannot compute checksum " + f.path, openErr)};
        auto [sum, err] = f.hasher(file);
        // Neither removed nor fetched: the file may be in use.
        if (err)
            return {true, Error::Wrap("cannot compute checksum " + f.path, err)};
        if (sum == f.hash)
            return {true, {}};
    }
    if (removeMismatch && mayRemove()) {
        // Removes the name itself: a folder is refused, a link that replaced the file meanwhile
        // goes without its target.
        if (Error err = parent.Remove(name))
            return {false, Error::Wrap("cannot remove mismatch", err)};
    }
    return {false, {}};
}

// HashEqualSize on the file's own place, found below Base without following links. found is
// false when the file or a folder on its way does not exist.
std::pair<bool, Error> lookUpAndDecide(const Missing& m, bool removeMismatch,
                                       const std::int64_t* knownSize) {
    std::string rel = m.path;
    toSeparator(rel, kNativeSeparator);
    auto [place, err] = localfs::Resolve(m.Base, rel, false);
    if (err) {
        if (errors::IsNotExist(err))
            return {false, knownSize ? err : Error()};
        return {false, err.Is(localfs::ErrSymlink) ? linkError(m.LocalPath(), "folder") : err};
    }
    auto [st, statErr] = place.Parent.Stat(place.Name);
    if (statErr)
        return {false, statErr};
    if (st.Type == localfs::Kind::Absent) {
        if (knownSize)
            return {false, Error::FromErrno("stat", m.LocalPath(), ENOENT)};
        return {false, {}};
    }
    // A folder where the file belongs is never hashed nor removed; its transfer reports it.
    if (st.Type == localfs::Kind::Dir && !knownSize)
        return {false, {}};
    if (st.Type == localfs::Kind::Symlink)
        return {false, linkError(m.LocalPath(), "file")};
    return decide(Listed{m.path, m.Size, m.Hash, m.Hasher}, place.Parent, place.Name,
                  knownSize ? *knownSize : st.Size, removeMismatch, [] { return true; });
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
    return lookUpAndDecide(*this, removeMismatch, nullptr);
}

std::pair<bool, Error> Missing::HashEqualSize(bool removeMismatch, std::int64_t localSize) const {
    return lookUpAndDecide(*this, removeMismatch, &localSize);
}

std::pair<std::vector<Missing>, Error> Inode::MissingFrom(const std::string& root,
                                                          const HashFunc& hasher,
                                                          bool removeMismatch,
                                                          const PathFilter& keep) const {
    std::vector<Missing> missing;
    Error all;
    auto add = [&](const std::string& path, const Inode& file) {
        missing.push_back(Missing{root, path, file.Size, file.Hash, hasher, {}});
    };
    // One file, looked at inside its open folder.
    auto compare = [&](const localfs::Dir& parent, std::string_view name, const std::string& path,
                       const Inode& file) {
        auto [st, err] = parent.Stat(name);
        if (err) {
            all = errors::Append(std::move(all), err);
            return add(path, file);
        }
        // A folder where the file belongs is never hashed nor removed; its transfer reports it.
        if (st.Type == localfs::Kind::Absent || st.Type == localfs::Kind::Dir)
            return add(path, file);
        if (st.Type == localfs::Kind::Symlink) {
            all = errors::Append(std::move(all), linkError(parent.Join(name), "file"));
            return;
        }
        // A mismatch that the filter rejects would never be fetched again: keep it.
        auto mayRemove = [&] { return !keep || keep(escapeRemote(path)); };
        auto [equal, decideErr] = decide(Listed{path, file.Size, file.Hash, hasher}, parent, name,
                                         st.Size, removeMismatch, mayRemove);
        if (equal) {
            all = errors::Append(std::move(all), decideErr);
        } else {
            // A file that could not be removed cannot be replaced: its transfer fails with why.
            add(path, file);
            missing.back().Err = std::move(decideErr);
        }
    };

    if (isFile()) {
        auto [place, err] = localfs::Resolve(root, "", false);
        if (err) {
            if (!errors::IsNotExist(err))
                all = errors::Append(std::move(all), err);
            add("", *this);
        } else {
            compare(place.Parent, place.Name, "", *this);
        }
        return {std::move(missing), std::move(all)};
    }

    // A folder of the walk: open, absent (all below is missing), or unusable (all below is
    // missing, its error noted once) or a link (nothing below is looked at).
    enum class State { Open, Absent, Failed, Skipped };
    struct Frame {
        std::map<std::string, Inode>::const_iterator next, end;
        std::size_t pathSize;
        State state;
        localfs::Dir dir;
    };
    std::vector<Frame> stack;
    auto push = [&](const Inode& node, std::size_t pathSize, State state, localfs::Dir dir) {
        stack.push_back(
            {node.Children.begin(), node.Children.end(), pathSize, state, std::move(dir)});
    };
    {
        auto [dir, err] = localfs::Dir::Open(root);
        State state = State::Open;
        if (err) {
            state = errors::IsNotExist(err) ? State::Absent : State::Failed;
            if (state == State::Failed)
                all = errors::Append(std::move(all), err);
        }
        push(*this, 0, state, std::move(dir));
    }
    std::string path;  // reused for every file
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.end) {
            stack.pop_back();
            continue;
        }
        const auto& [name, child] = *top.next++;
        if (!detail::safeName(name))
            continue;
        path.resize(top.pathSize);
        path += '/';
        path += name;
        const State state = top.state;
        if (child.isFile()) {
            if (state == State::Open)
                compare(top.dir, name, path, child);
            else if (state != State::Skipped)
                add(path, child);
            continue;
        }
        if (child.Children.empty())
            continue;
        if (state != State::Open) {
            push(child, path.size(), state, {});
            continue;
        }
        auto [sub, err] = top.dir.Sub(name);
        State next = State::Open;
        if (err) {
            if (err.Is(localfs::ErrSymlink)) {
                next = State::Skipped;
                all = errors::Append(std::move(all), linkError(top.dir.Join(name), "folder"));
            } else if (errors::IsNotExist(err)) {
                next = State::Absent;
            } else {
                next = State::Failed;
                all = errors::Append(std::move(all), err);
            }
        }
        push(child, path.size(), next, std::move(sub));  // top is no longer valid
    }
    return {std::move(missing), std::move(all)};
}

}  // namespace filesystem
