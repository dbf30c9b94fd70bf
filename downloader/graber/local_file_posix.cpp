/*
 * Carries out a transfer's operations on its destination with POSIX calls on paths. Where folders
 * may be missing, MakeParentDirs has to run before File::Open, because open creates the file but
 * not the folders above it. File holds one descriptor from Open until Close or destruction.
 * Failures come back as Error values built from errno, an error code or a message, and an empty
 * Error means success.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "graber/local_file.h"

namespace graber::localfile {

std::pair<Status, errors::Error> Stat(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Only ENOENT counts as a missing destination, reported as a default Status with Exists
        // false; other failures stay errors.
        if (errno == ENOENT)
            return {};
        return {Status{}, errors::Error::FromErrno("stat", path, errno)};
    }
    return {Status{true, S_ISDIR(st.st_mode), static_cast<std::int64_t>(st.st_size)}, {}};
}

errors::Error MakeParentDirs(const std::string& path) {
    const std::string parent = std::filesystem::path(path).parent_path().string();
    // A bare name such as "a.bin" has no parent part, so there is nothing to make.
    if (parent.empty())
        return {};
    struct stat st {};
    if (::stat(parent.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return {};
        return errors::Error::New("error checking destination directory: " + parent +
                                  " is not a directory");
    }
    if (errno != ENOENT) {
        return errors::Error::Wrap("error checking destination directory",
                                   errors::Error::FromErrno("stat", parent, errno));
    }
    std::error_code ec;
    // Makes every missing level, and a folder that another thread made since the stat is no
    // failure.
    std::filesystem::create_directories(parent, ec);
    if (ec) {
        return errors::Error::Wrap(
            "error creating destination directory",
            errors::Error::FromCode("mkdir " + parent + ": " + ec.message(), ec));
    }
    return {};
}

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

bool IsPlainName(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos;
}

errors::Error SetTimes(const std::string& path, std::int64_t unixSeconds) {
    const struct timespec times[2] = {{static_cast<time_t>(unixSeconds), 0},
                                      {static_cast<time_t>(unixSeconds), 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        return errors::Error::FromErrno("chtimes", path, errno);
    }
    return {};
}

File::~File() {
    if (m_fd >= 0)
        ::close(m_fd);
}

errors::Error File::Open(const std::string& path, bool append) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    m_fd = ::open(path.c_str(), flags, 0644);
    if (m_fd < 0)
        return errors::Error::FromErrno("open", path, errno);
    m_path = path;
    return {};
}

errors::Error File::Write(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errors::Error::FromErrno("write", m_path, errno);
        }
        if (n == 0)
            return errors::Error::New("short write");
        // A write may take only part of the data: of 10 bytes with 4 taken, the next round sends
        // the remaining 6 from data + 4.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

errors::Error File::Close() {
    if (m_fd < 0)
        return {};
    const int fd = m_fd;
    // Cleared before close, so neither a second Close nor the destructor closes a number that may
    // by then belong to another file.
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR)
        return errors::Error::FromErrno("close", m_path, errno);
    return {};
}

}  // namespace graber::localfile
