// Windows file operations on UTF-8 paths (converted to UTF-16 for the wide-character CRT calls).
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/utime.h>
#include <windows.h>

#include "graber/utf8_windows.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "graber/local_file.h"

namespace graber::localfile {

namespace {

std::filesystem::path nativePath(const std::string& utf8) {
    // A path built from char8_t text is read as UTF-8; plain char text would be read in the
    // process's code page.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}
}  // namespace

std::pair<Status, errors::Error> Stat(const std::string& path) {
    struct _stat64 st {};
    if (_wstat64(widen(path).c_str(), &st) != 0) {
        if (errno == ENOENT)
            return {};
        return {Status{}, errors::Error::FromErrno("stat", path, errno)};
    }
    return {Status{true, (st.st_mode & _S_IFDIR) != 0, static_cast<std::int64_t>(st.st_size)}, {}};
}

errors::Error MakeParentDirs(const std::string& path) {
    const std::filesystem::path parent = nativePath(path).parent_path();
    if (parent.empty())
        return {};
    std::error_code ec;
    const auto status = std::filesystem::status(parent, ec);
    if (status.type() == std::filesystem::file_type::directory)
        return {};
    // not_found is handled before ec is looked at, since a missing parent may set ec as well and
    // must lead on to creation. For the other types, ec tells a failed query from a parent that
    // exists but is no folder.
    if (status.type() != std::filesystem::file_type::not_found) {
        if (ec) {
            return errors::Error::Wrap(
                "error checking destination directory",
                errors::Error::FromCode("stat " + utf8(parent) + ": " + ec.message(), ec));
        }
        return errors::Error::New("error checking destination directory: " + utf8(parent) +
                                  " is not a directory");
    }
    ec.clear();
    std::filesystem::create_directories(parent, ec);
    if (ec) {
        return errors::Error::Wrap(
            "error creating destination directory",
            errors::Error::FromCode("mkdir " + utf8(parent) + ": " + ec.message(), ec));
    }
    return {};
}

std::string Join(const std::string& folder, const std::string& name) {
    // Both separators are valid on Windows, so "C:/dl/" gets no extra backslash. An empty folder
    // leaves the name as it is.
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/')
        return folder + name;
    return folder + "\\" + name;
}

// A name from a server must not climb out of the folder or name a stream.
bool IsPlainName(std::string_view name) {
    // Refusing the colon also keeps out drive-relative names such as "C:x".
    return !name.empty() && name.find_first_of("/\\:") == std::string_view::npos;
}

errors::Error SetTimes(const std::string& path, std::int64_t unixSeconds) {
    struct __utimbuf64 times {};
    times.actime = unixSeconds;
    times.modtime = unixSeconds;
    if (_wutime64(widen(path).c_str(), &times) != 0)
        return errors::Error::FromErrno("chtimes", path, errno);
    return {};
}

File::~File() {
    if (m_fd >= 0)
        _close(m_fd);
}

errors::Error File::Open(const std::string& path, bool append) {
    // _O_BINARY keeps the CRT from turning each "\n" byte into "\r\n", which would corrupt binary
    // data; _O_NOINHERIT keeps the descriptor out of child processes.
    const int flags =
        _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | (append ? _O_APPEND : _O_TRUNC);
    // The mode matters only when the file is created; without _S_IWRITE it would be made
    // read-only.
    m_fd = _wopen(widen(path).c_str(), flags, _S_IREAD | _S_IWRITE);
    if (m_fd < 0)
        return errors::Error::FromErrno("open", path, errno);
    m_path = path;
    return {};
}

errors::Error File::Write(const char* data, std::size_t size) {
    while (size > 0) {
        // _write returns its count as an int, so one round sends at most 0x40000000 bytes (1 GiB),
        // which fits. A 2.5 GiB buffer goes out as 1, 1 and 0.5 GiB when each write takes its
        // whole chunk.
        const unsigned chunk = size > 0x40000000 ? 0x40000000u : static_cast<unsigned>(size);
        const int n = _write(m_fd, data, chunk);
        if (n < 0)
            return errors::Error::FromErrno("write", m_path, errno);
        if (n == 0)
            return errors::Error::New("short write");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

errors::Error File::Close() {
    if (m_fd < 0)
        return {};
    const int fd = m_fd;
    // Forgotten before _close, even if that fails, so the destructor cannot close the same number
    // again.
    m_fd = -1;
    if (_close(fd) != 0)
        return errors::Error::FromErrno("close", m_path, errno);
    return {};
}

}  // namespace graber::localfile
