// Windows: UTF-16 paths with the "\\?\" prefix (no 260-character limit, no name rewriting),
// handles opened with FILE_FLAG_OPEN_REPARSE_POINT so that a link (symbolic link, junction or
// any other reparse point) is opened itself and then refused. A Dir keeps its folder open
// without FILE_SHARE_DELETE, so the folder cannot be renamed, removed or swapped for a link
// while names inside it are used: the chain of open folders stands in for openat().
#include <windows.h>

#include <cerrno>
#include <system_error>

#include "localfs/localfs.h"
#include "localfs/wide_windows.h"

namespace localfs {
namespace {

using errors::Error;

bool notFound(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
           code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH;
}

// "<op> <path>: <system message>"; a missing file or folder is also errors::IsNotExist.
Error winError(const std::string& op, const std::string& path, DWORD code) {
    std::string message = std::system_category().message(static_cast<int>(code));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    const std::error_code ec =
        notFound(code) ? std::make_error_code(std::errc::no_such_file_or_directory)
                       : std::error_code(static_cast<int>(code), std::system_category());
    return Error::FromCode(op + " " + path + ": " + message, ec);
}

Error symlinkError(const std::string& op, const std::string& path) {
    return Error::Wrap(op + " " + path, ErrSymlink);
}

// An absolute path with the "\\?\" prefix: the system then takes every name literally and
// allows paths of up to 32767 characters.
std::wstring longPath(const std::string& path) {
    std::wstring w = Widen(path.empty() ? "." : path);
    for (wchar_t& c : w) {
        if (c == L'/')
            c = L'\\';
    }
    if (w.starts_with(L"\\\\?\\"))
        return w;
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return w;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    full.resize(n);
    if (full.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

bool Handle::Close() noexcept {
    if (!IsOpen())
        return true;
    return CloseHandle(std::exchange(m_native, kNoHandle)) != 0;
}

// File

std::pair<std::size_t, Error> File::ReadAt(std::uint8_t* buf, std::size_t size,
                                           std::int64_t offset) const {
    if (offset < 0)
        return {0, Error::FromErrno("read", m_path, EINVAL)};
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED at{};
        const auto pos = static_cast<std::uint64_t>(offset) + done;
        at.Offset = static_cast<DWORD>(pos);
        at.OffsetHigh = static_cast<DWORD>(pos >> 32);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD n = 0;
        if (!ReadFile(m_handle.Get(), buf + done, want, &n, &at)) {
            const DWORD code = GetLastError();
            if (code == ERROR_HANDLE_EOF)
                break;
            return {done, winError("read", m_path, code)};
        }
        if (n == 0)
            break;  // end of file
        done += n;
    }
    return {done, {}};
}

std::pair<std::int64_t, Error> File::Size() const {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(m_handle.Get(), &size))
        return {0, winError("stat", m_path, GetLastError())};
    return {size.QuadPart, {}};
}

Error File::Write(const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(m_handle.Get(), data, chunk, &n, nullptr))
            return winError("write", m_path, GetLastError());
        if (n == 0)
            return Error::New("short write");
        data += n;
        size -= n;
    }
    return {};
}

namespace {
FILETIME fileTime(std::int64_t unixSeconds) {
    // 100-nanosecond intervals since 1601-01-01.
    const std::uint64_t ticks =
        static_cast<std::uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}
}  // namespace

Error File::SetTimes(std::int64_t unixSeconds) {
    const FILETIME t = fileTime(unixSeconds);
    if (!SetFileTime(m_handle.Get(), nullptr, &t, &t))
        return winError("chtimes", m_path, GetLastError());
    return {};
}

Error File::Close() {
    if (!m_handle.Close())
        return winError("close", m_path, GetLastError());
    return {};
}

// Dir: the handle plus the folder's "\\?\" path, to which names are joined.

namespace {

// A folder below an open one, opened itself even when it is a link; on failure, closed with
// the system's error code in error.
Handle openDirHandle(const std::wstring& path, DWORD& error) {
    HANDLE h = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return Handle();
    }
    return Handle(h);
}

// Any reparse point counts as a link: none is ever followed.
Kind kindOf(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return Kind::Symlink;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return Kind::Dir;
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return Kind::Other;
    return Kind::File;
}

// Attributes of the open handle: reparse point, folder.
bool handleInfo(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
    return GetFileInformationByHandle(h, &info) != 0;
}

// What a name opened with FILE_FLAG_OPEN_REPARSE_POINT turned out to be when it is no file: a
// link is refused (never followed), and a folder has no content to read or write (EISDIR, as
// POSIX says of one).
Error notAFile(HANDLE h, const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!handleInfo(h, info))
        return winError("open", path, GetLastError());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return symlinkError("open", path);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return Error::FromErrno("open", path, EISDIR);
    return {};
}

// "\\?\" paths are taken literally: a doubled separator would be an invalid name.
std::wstring child(const std::wstring& dir, std::string_view name) {
    return dir + (dir.ends_with(L'\\') ? L"" : L"\\") + Widen(name);
}

}  // namespace

std::pair<Status, Error> File::Stat() const {
    BY_HANDLE_FILE_INFORMATION info;
    if (!handleInfo(m_handle.Get(), info))
        return {Status{}, winError("stat", m_path, GetLastError())};
    const std::int64_t size =
        (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return {Status{kindOf(info.dwFileAttributes), size}, {}};
}

std::string Dir::Join(std::string_view name) const {
    std::string out = m_path;
    if (!out.empty() && out.back() != '\\' && out.back() != '/')
        out += '\\';
    out += name;
    return out;
}

std::pair<Dir, Error> Dir::Open(const std::string& path) {
    // The folder the user named: its links are followed (no FILE_FLAG_OPEN_REPARSE_POINT).
    const std::wstring w = longPath(path);
    HANDLE h = CreateFileW(w.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {Dir(), winError("open", path, GetLastError())};
    Dir dir(Handle(h), path);
    BY_HANDLE_FILE_INFORMATION info;
    if (!handleInfo(h, info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return {Dir(), winError("open", path, ERROR_DIRECTORY)};
    dir.m_longPath = w;
    return {std::move(dir), Error()};
}

std::pair<Status, Error> Dir::Stat(std::string_view name) const {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(child(m_longPath, name).c_str(), GetFileExInfoStandard, &data)) {
        const DWORD code = GetLastError();
        if (notFound(code))
            return {};
        return {Status{}, winError("stat", Join(name), code)};
    }
    const std::int64_t size =
        (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return {Status{kindOf(data.dwFileAttributes), size}, {}};
}

std::pair<Dir, Error> Dir::Sub(std::string_view name, bool create) const {
    const std::wstring path = child(m_longPath, name);
    DWORD code = 0;
    Handle h = openDirHandle(path, code);
    if (!h.IsOpen() && notFound(code) && create) {
        if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return {Dir(), winError("mkdir", Join(name), GetLastError())};
        h = openDirHandle(path, code);
    }
    if (!h.IsOpen())
        return {Dir(), winError("open", Join(name), code)};
    BY_HANDLE_FILE_INFORMATION info;
    if (!handleInfo(h.Get(), info)) {
        code = GetLastError();
        return {Dir(), winError("open", Join(name), code)};
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return {Dir(), symlinkError("open", Join(name))};
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return {Dir(), winError("open", Join(name), ERROR_DIRECTORY)};
    Dir sub(std::move(h), Join(name));
    sub.m_longPath = path;
    return {std::move(sub), Error()};
}

std::pair<File, Error> Dir::OpenRead(std::string_view name) const {
    const std::string path = Join(name);
    HANDLE h = CreateFileW(child(m_longPath, name).c_str(), GENERIC_READ, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {File(), winError("open", path, GetLastError())};
    File file(Handle(h), path);
    if (Error err = notAFile(h, path))
        return {File(), err};
    return {std::move(file), Error()};
}

std::pair<File, Error> Dir::OpenWrite(std::string_view name, bool append) const {
    const std::string path = Join(name);
    // Opened (or created) without truncation first: only a regular file is then truncated.
    HANDLE h = CreateFileW(child(m_longPath, name).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {File(), winError("open", path, GetLastError())};
    File file(Handle(h), path);
    if (Error err = notAFile(h, path))
        return {File(), err};
    LARGE_INTEGER zero{};
    if (append) {
        if (!SetFilePointerEx(h, zero, nullptr, FILE_END))
            return {File(), winError("seek", path, GetLastError())};
    } else if (!SetEndOfFile(h)) {
        return {File(), winError("truncate", path, GetLastError())};
    }
    return {std::move(file), Error()};
}

Error Dir::Remove(std::string_view name) const {
    // DeleteFileW removes a link itself, never its target, and refuses a folder.
    if (!DeleteFileW(child(m_longPath, name).c_str()))
        return winError("remove", Join(name), GetLastError());
    return {};
}

Error Dir::SetTimes(std::string_view name, std::int64_t unixSeconds) const {
    const std::string path = Join(name);
    HANDLE h = CreateFileW(child(m_longPath, name).c_str(), FILE_WRITE_ATTRIBUTES, kShareAll,
                           nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return winError("chtimes", path, GetLastError());
    File file(Handle(h), path);
    return file.SetTimes(unixSeconds);
}

std::pair<File, Error> OpenReadPath(const std::string& path) {
    HANDLE h = CreateFileW(longPath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {File(), winError("open", path, GetLastError())};
    File file(Handle(h), path);
    BY_HANDLE_FILE_INFORMATION info;
    if (handleInfo(h, info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return {File(), Error::FromErrno("open", path, EISDIR)};
    return {std::move(file), Error()};
}

}  // namespace localfs
