// Comparison of a listed subtree with the local folder. Every file is looked at from an open
// handle of its folder and never through a symbolic link (localfs).
#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <tuple>

#include "filesystem/inode.h"
#include "filesystem/native_path.h"
#include "filesystem/parallel.h"
#include "filesystem/partname.h"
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

// The decision of HashEqualSize on the file name inside parent. opened is that file when the
// caller has it open already, localSize then read from its handle. mayRemove() is asked only
// when a mismatch would be removed.
template <class MayRemove>
std::pair<bool, Error> decide(const Listed& f, const localfs::Dir& parent, std::string_view name,
                              std::int64_t localSize, localfs::File opened, bool removeMismatch,
                              MayRemove&& mayRemove) {
    // Shorter: a later transfer resumes it.
    if (localSize < f.size)
        return {false, {}};
    if (localSize == f.size) {
        if (!f.hasher) {
            return {true, Error::New("cannot compute checksum " + f.path + ": no hash function")};
        }
        std::int64_t size = localSize;
        if (!opened.IsOpen()) {
            auto [file, openErr] = parent.OpenRead(name);
            if (openErr)
                return {true, Error::Wrap("cannot compute checksum " + f.path, openErr)};
            // The hash covers what the handle sees, whatever size the caller expected.
            auto [actual, sizeErr] = file.Size();
            if (sizeErr)
                return {true, Error::Wrap("cannot compute checksum " + f.path, sizeErr)};
            opened = std::move(file);
            size = actual;
        }
        auto [sum, err] = f.hasher(opened, size);
        // Neither removed nor fetched: the file may be in use.
        if (err)
            return {true, Error::Wrap("cannot compute checksum " + f.path, err)};
        if (sum == f.hash)
            return {true, {}};
    }
    // Closed before its name goes: Windows keeps the name of an open file until it is closed.
    opened = localfs::File();
    if (removeMismatch && mayRemove()) {
        // Removes the name itself: a folder is refused, a link that replaced the file meanwhile
        // goes without its target.
        if (Error err = parent.Remove(name))
            return {false, Error::Wrap("cannot remove mismatch", err)};
    }
    return {false, {}};
}

// HashEqualSize on the file name inside parent. knownSize is the size the caller wrote, when
// it did.
std::pair<bool, Error> decideAt(const Missing& m, const localfs::Dir& parent, std::string_view name,
                                bool removeMismatch, const std::int64_t* knownSize) {
    auto [st, statErr] = parent.Stat(name);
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
    return decide(Listed{m.path, m.Size, m.Hash, m.Hasher}, parent, name,
                  knownSize ? *knownSize : st.Size, localfs::File(), removeMismatch,
                  [] { return true; });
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
    return decideAt(m, place.Parent, place.Name, removeMismatch, knownSize);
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

// What the comparison finds, file by file in listing order. The walk only queues the files of
// the folders it opens; each file is then looked at (opened, its status read from the handle,
// hashed when the size matches, perhaps removed) in batches spread over the cores: on an
// up-to-date tree those calls and the hashing are nearly all the work, and the files are
// independent. Everything is written out in listing order, so the result does not depend on
// timing.
class Outcomes {
  public:
    Outcomes(const std::string& root, const HashFunc& hasher, bool removeMismatch,
             const PathFilter& keep, std::vector<Missing>& missing, Error& all)
        : m_root(root),
          m_hasher(hasher),
          m_removeMismatch(removeMismatch),
          m_keep(keep),
          m_missing(missing),
          m_all(all) {}

    // The file name inside its open folder; hasPart when an earlier run left its temporary
    // file there.
    void file(const std::shared_ptr<const localfs::Dir>& parent, std::string_view name,
              const std::string& path, const Inode& file, bool hasPart = false) {
        push({.kind = Kind::Look,
              .path = path,
              .file = &file,
              .parent = parent,
              .name = name,
              .hasPart = hasPart});
    }
    // A file whose folder is absent or unusable.
    void missing(const std::string& path, const Inode& file) {
        push({.kind = Kind::Listed, .path = path, .file = &file});
    }
    void failed(Error err) { push({.kind = Kind::Noted, .noted = std::move(err)}); }
    // Open folders are held until their files are looked at: a bound on them keeps the handles
    // of a wide tree within the process's limit.
    void folderOpened() {
        if (++m_foldersHeld >= kMaxFoldersHeld)
            flush();
    }

    void flush() {
        std::vector<Entry*> waiting;
        for (Entry& e : m_entries) {
            if (e.kind == Kind::Look)
                waiting.push_back(&e);
        }
        detail::forEachIndex(waiting.size(), detail::workerCount(),
                             [&](std::size_t i) { look(*waiting[i]); });
        for (Entry& e : m_entries)
            writeOut(e);
        m_entries.clear();
        m_foldersHeld = 0;
    }

  private:
    static constexpr std::size_t kBatch = 1024;
    static constexpr std::size_t kMaxFoldersHeld = 64;

    // Look: to be looked at; Listed: missing without a look; Noted: an error of the walk.
    enum class Kind { Look, Listed, Noted };
    struct Entry {
        Kind kind = Kind::Noted;
        std::string path{};
        const Inode* file = nullptr;
        std::shared_ptr<const localfs::Dir> parent{};
        std::string_view name{};  // a key of the listing, which outlives the walk
        // The verdict: listed as missing, an error for the run, an error its transfer fails with.
        bool listed = false;
        Error noted{};
        Error cause{};
        bool hasPart = false;
        // Bytes of the file already on disk for its transfer to resume from: its temporary
        // file, or a partial file that an earlier version left under the final name.
        std::int64_t present = 0;
    };

    void push(Entry e) {
        if (e.kind == Kind::Listed)
            e.listed = true;
        m_entries.push_back(std::move(e));
        if (m_entries.size() >= kBatch)
            flush();
    }

    // Runs on any thread: touches nothing but e and the file itself.
    void look(Entry& e) const {
        lookAtFile(e);
        if (!e.hasPart)
            return;
        const std::string part = PartName(e.name);
        if (!e.listed) {
            // Complete under its final name: what an earlier run left is no longer wanted.
            (void)e.parent->Remove(part);
            return;
        }
        auto [st, err] = e.parent->Stat(part);
        if (!err && st.Type == localfs::Kind::File)
            e.present = st.Size <= e.file->Size ? st.Size : 0;
    }

    void lookAtFile(Entry& e) const {
        const localfs::Dir& parent = *e.parent;
        // Opened first and looked at through its handle: one call fewer than a status by name,
        // and what is hashed is what was looked at.
        auto [opened, openErr] = parent.OpenRead(e.name);
        localfs::Status st;
        if (!openErr) {
            Error statErr;
            std::tie(st, statErr) = opened.Stat();
            if (statErr) {
                e.listed = true;
                e.noted = std::move(statErr);
                return;
            }
        } else if (errors::IsNotExist(openErr)) {
            e.listed = true;
            return;
        } else if (openErr.Is(localfs::ErrSymlink)) {
            e.noted = linkError(parent.Join(e.name), "file");
            return;
        } else {
            // Not readable (or a folder, which Windows does not open as a file): its status by
            // name decides, as for any file that cannot be opened.
            Error statErr;
            std::tie(st, statErr) = parent.Stat(e.name);
            if (statErr) {
                e.listed = true;
                e.noted = std::move(statErr);
                return;
            }
        }
        // A folder where the file belongs is never hashed nor removed; its transfer reports it.
        if (st.Type == localfs::Kind::Absent || st.Type == localfs::Kind::Dir) {
            e.listed = true;
            return;
        }
        if (st.Type == localfs::Kind::Symlink) {
            e.noted = linkError(parent.Join(e.name), "file");
            return;
        }
        // A mismatch that the filter rejects would never be fetched again: keep it.
        auto mayRemove = [&] { return !m_keep || m_keep(escapeRemote(e.path)); };
        if (st.Size < e.file->Size)
            e.present = st.Size;
        auto [equal, err] = decide(Listed{e.path, e.file->Size, e.file->Hash, m_hasher}, parent,
                                   e.name, st.Size, std::move(opened), m_removeMismatch, mayRemove);
        e.listed = !equal;
        // A file that could not be removed cannot be replaced: its transfer fails with why.
        (equal ? e.noted : e.cause) = std::move(err);
    }

    void writeOut(Entry& e) {
        m_all = errors::Append(std::move(m_all), e.noted);
        if (!e.listed)
            return;
        m_missing.push_back(Missing{m_root, std::move(e.path), e.file->Size, e.file->Hash, m_hasher,
                                    std::move(e.cause), e.present});
    }

    const std::string& m_root;
    const HashFunc& m_hasher;
    const bool m_removeMismatch;
    const PathFilter& m_keep;
    std::vector<Missing>& m_missing;
    Error& m_all;
    std::vector<Entry> m_entries;
    std::size_t m_foldersHeld = 0;
};

// The temporary files of an earlier run in the folder dir, whose listing is node: those of
// listed files are returned (sorted) for the look at those files, the others are removed,
// since nothing will ever land them. Their removal is best effort: they are only ever ours.
std::vector<std::string> partsIn(const localfs::Dir& dir, const Inode& node) {
    auto [parts, err] = dir.Names([](std::string_view name) { return !PartTarget(name).empty(); });
    std::vector<std::string> listed;
    for (const std::string& part : parts) {
        if (node.Children.count(part))
            continue;  // listed itself: a file of the farm's, whatever its name says
        const std::string target(PartTarget(part));
        const auto found = node.Children.find(target);
        if (found != node.Children.end() && found->second.isFile() && detail::safeName(target))
            listed.push_back(target);
        else
            (void)dir.Remove(part);
    }
    std::sort(listed.begin(), listed.end());
    return listed;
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

std::pair<bool, Error> Missing::HashEqualSizeAt(const localfs::Dir& parent, std::string_view name,
                                                bool removeMismatch, std::int64_t localSize) const {
    return decideAt(*this, parent, name, removeMismatch, &localSize);
}

std::pair<std::vector<Missing>, Error> Inode::MissingFrom(const std::string& root,
                                                          const HashFunc& hasher,
                                                          bool removeMismatch,
                                                          const PathFilter& keep) const {
    std::vector<Missing> missing;
    Error all;
    Outcomes outcomes(root, hasher, removeMismatch, keep, missing, all);

    if (isFile()) {
        auto [place, err] = localfs::Resolve(root, "", false);
        if (err) {
            if (!errors::IsNotExist(err))
                outcomes.failed(std::move(err));
            outcomes.missing("", *this);
        } else {
            outcomes.file(std::make_shared<const localfs::Dir>(std::move(place.Parent)), place.Name,
                          "", *this);
        }
        outcomes.flush();
        return {std::move(missing), std::move(all)};
    }

    // A folder of the walk: open, absent (all below is missing), or unusable (all below is
    // missing, its error noted once) or a link (nothing below is looked at).
    enum class State { Open, Absent, Failed, Skipped };
    using DirPtr = std::shared_ptr<const localfs::Dir>;
    struct Frame {
        std::map<std::string, Inode>::const_iterator next, end;
        std::size_t pathSize;
        State state;
        DirPtr dir;
        std::vector<std::string> parts;  // listed files with a temporary file, sorted
    };
    std::vector<Frame> stack;
    auto push = [&](const Inode& node, std::size_t pathSize, State state, localfs::Dir dir) {
        DirPtr shared =
            dir.IsOpen() ? std::make_shared<const localfs::Dir>(std::move(dir)) : nullptr;
        std::vector<std::string> parts;
        if (shared)
            parts = partsIn(*shared, node);
        stack.push_back({node.Children.begin(), node.Children.end(), pathSize, state,
                         std::move(shared), std::move(parts)});
    };
    {
        auto [dir, err] = localfs::Dir::Open(root);
        State state = State::Open;
        if (err) {
            state = errors::IsNotExist(err) ? State::Absent : State::Failed;
            if (state == State::Failed)
                outcomes.failed(std::move(err));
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
                outcomes.file(top.dir, name, path, child,
                              std::binary_search(top.parts.begin(), top.parts.end(), name));
            else if (state != State::Skipped)
                outcomes.missing(path, child);
            continue;
        }
        if (child.Children.empty())
            continue;
        if (state != State::Open) {
            push(child, path.size(), state, {});
            continue;
        }
        auto [sub, err] = top.dir->Sub(name);
        State next = State::Open;
        if (err) {
            if (err.Is(localfs::ErrSymlink)) {
                next = State::Skipped;
                outcomes.failed(linkError(top.dir->Join(name), "folder"));
            } else if (errors::IsNotExist(err)) {
                next = State::Absent;
            } else {
                next = State::Failed;
                outcomes.failed(std::move(err));
            }
        } else {
            outcomes.folderOpened();
        }
        push(child, path.size(), next, std::move(sub));  // top is no longer valid
    }
    outcomes.flush();
    return {std::move(missing), std::move(all)};
}

}  // namespace filesystem
