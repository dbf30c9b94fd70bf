#pragma once

// The local folder as the downloader touches it, one implementation per platform.
//
// Everything below the local folder is reached from an open handle of its parent folder and
// never through a symbolic link (or, on Windows, any reparse point): a link where a file or a
// folder is expected is reported as ErrSymlink and left alone, its target untouched. The local
// folder itself is opened as the user named it, so it may be a link. Because every step opens
// relative to the handle of the step before, a folder swapped for a link halfway through an
// operation is refused as well, instead of being followed.
//
// Paths are UTF-8 text; on Windows they are handed to the system as UTF-16 with the "\\?\"
// prefix, so names with any characters and paths past 260 characters work.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error.h"

namespace localfs {

// The cause of every refusal to go through a link ("%w" of the operation's error).
extern const errors::Error ErrSymlink;
// The cause of a rename refused because another program holds the file it would replace.
extern const errors::Error ErrInUse;

// True when the failure is the file system running out of space (or the user's quota).
bool IsNoSpace(const errors::Error& err);
// The bytes that the current user may still write on the file system that holds path. A
// path that does not exist yet is looked up at its nearest existing parent folder.
std::pair<std::int64_t, errors::Error> FreeSpace(const std::string& path);
namespace detail {
// FreeSpace of an existing path, per platform.
std::pair<std::int64_t, errors::Error> freeSpaceOf(const std::string& path);
}  // namespace detail

enum class Kind { Absent, File, Dir, Symlink, Other };

struct Status {
    Kind Type = Kind::Absent;
    std::int64_t Size = 0;
};

#ifdef _WIN32
using NativeHandle = void*;  // a HANDLE
inline constexpr NativeHandle kNoHandle = nullptr;
#else
using NativeHandle = int;  // a file descriptor
inline constexpr NativeHandle kNoHandle = -1;
#endif

// Owns one open file or folder of the system: closed exactly once, moved, never copied.
class Handle {
  public:
    Handle() noexcept = default;
    explicit Handle(NativeHandle native) noexcept : m_native(native) {}
    ~Handle() { Close(); }
    Handle(Handle&& other) noexcept : m_native(std::exchange(other.m_native, kNoHandle)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Close();
            m_native = std::exchange(other.m_native, kNoHandle);
        }
        return *this;
    }

    bool IsOpen() const noexcept { return m_native != kNoHandle; }
    NativeHandle Get() const noexcept { return m_native; }
    // Closes the handle (a closed one is left alone); false when the system reports a failure,
    // whose code is then in errno or GetLastError().
    bool Close() noexcept;

  private:
    NativeHandle m_native = kNoHandle;
};

class File;
// A whole path opened as the system resolves it, links included: for paths that the user
// named, never for names that came from a listing.
std::pair<File, errors::Error> OpenReadPath(const std::string& path);

// An open file. Moves, never copies; closes itself.
class File {
  public:
    File() noexcept = default;

    bool IsOpen() const noexcept { return m_handle.IsOpen(); }
    const std::string& Path() const noexcept { return m_path; }

    // Reads up to size bytes at offset; fewer only at the end of the file.
    std::pair<std::size_t, errors::Error> ReadAt(std::uint8_t* buf, std::size_t size,
                                                 std::int64_t offset) const;
    std::pair<std::int64_t, errors::Error> Size() const;
    // What the handle is open on, and its size.
    std::pair<Status, errors::Error> Stat() const;
    // Writes all of data at the end of what was written so far, or fails.
    errors::Error Write(const char* data, std::size_t size);
    // Sets the modification and access times.
    errors::Error SetTimes(std::int64_t unixSeconds);
    errors::Error Close();

  private:
    friend class Dir;
    friend std::pair<File, errors::Error> OpenReadPath(const std::string& path);
    File(Handle handle, std::string path) noexcept
        : m_handle(std::move(handle)), m_path(std::move(path)) {}
    Handle m_handle;
    std::string m_path;  // for messages
};

// An open folder. Operations take one plain name inside it and never follow a link there.
class Dir {
  public:
    Dir() noexcept = default;

    // Opens the folder at path as named (a link there is followed: the user chose it).
    static std::pair<Dir, errors::Error> Open(const std::string& path);

    bool IsOpen() const noexcept { return m_handle.IsOpen(); }
    const std::string& Path() const noexcept { return m_path; }
    // Path() joined with name, for messages and for callers that need a whole path.
    std::string Join(std::string_view name) const;

    // The status of name itself (a link is Kind::Symlink); absent is no error.
    std::pair<Status, errors::Error> Stat(std::string_view name) const;
    // The folder name; with create, made first when absent.
    std::pair<Dir, errors::Error> Sub(std::string_view name, bool create = false) const;
    std::pair<File, errors::Error> OpenRead(std::string_view name) const;
    // Created when absent (read and write for the owner, read for others), else appended to
    // or truncated. A link, a folder, a FIFO or a socket is refused; only a regular file is
    // ever truncated.
    std::pair<File, errors::Error> OpenWrite(std::string_view name, bool append) const;
    // Removes the file (or link) name itself.
    errors::Error Remove(std::string_view name) const;
    // Renames the file from to the name to in the same folder, as one step: to, when present,
    // is replaced (never a folder). When the system refuses because to is held open by another
    // program (Windows), the error is, or wraps, ErrInUse and both files stay as they were.
    errors::Error Rename(std::string_view from, std::string_view to) const;
    // The names in the folder ("." and ".." left out) that keep accepts; nothing is followed.
    template <class Keep>
    std::pair<std::vector<std::string>, errors::Error> Names(Keep&& keep) const {
        std::vector<std::string> names;
        errors::Error err = eachName([&](std::string_view name) {
            if (keep(name))
                names.emplace_back(name);
        });
        return {std::move(names), std::move(err)};
    }
    // Sets the modification and access times of name itself.
    errors::Error SetTimes(std::string_view name, std::int64_t unixSeconds) const;

  private:
    errors::Error eachName(const std::function<void(std::string_view)>& visit) const;
    Dir(Handle handle, std::string path) noexcept
        : m_handle(std::move(handle)), m_path(std::move(path)) {}
    Handle m_handle;
    std::string m_path;
#ifdef _WIN32
    std::wstring m_longPath;  // "\\?\" form, to which names are joined
#endif
};

// The separator of local paths. Listings always use "/".
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// A place below the local folder: the open folder that holds it and its name there.
struct Place {
    Dir Parent;
    std::string Name;
};

// Finds root + rel, where rel is empty or a path of names each preceded by "/" or the native
// separator. Opens root as named and each folder of rel below it without following links;
// with createFolders, missing folders are made, root included. A missing folder without
// createFolders gives an error for which errors::IsNotExist holds. An empty rel means root itself:
// its parent folder (followed as named) and its last name (not followed, like any name).
std::pair<Place, errors::Error> Resolve(const std::string& root, std::string_view rel,
                                        bool createFolders);

}  // namespace localfs
