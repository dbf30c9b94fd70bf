// POSIX: descriptors, *at() calls relative to the parent folder's descriptor, O_NOFOLLOW.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "localfs/localfs.h"

namespace localfs {
namespace {

using errors::Error;

Error symlinkError(const std::string& op, const std::string& path) {
    // Wrapped rather than new text, so that callers can still recognise ErrSymlink as the cause.
    return Error::Wrap(op + " " + path, ErrSymlink);
}

Error notRegular(const std::string& op, const std::string& path) {
    return Error::New(op + " " + path + ": not a regular file");
}

Kind kindOf(mode_t mode) {
    if (S_ISREG(mode))
        return Kind::File;
    if (S_ISDIR(mode))
        return Kind::Dir;
    if (S_ISLNK(mode))
        return Kind::Symlink;
    // FIFOs, sockets and devices all end up here.
    return Kind::Other;
}

// openat that starts again when a signal interrupts it. On failure it returns a negative value and
// leaves errno for the caller to read.
int retryOpenat(int dir, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dir, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// An open that failed on a name: a link there is told apart from the other failures, since
// O_NOFOLLOW reports it as ELOOP and O_DIRECTORY as ENOTDIR.
Error openFailure(int dir, const std::string& name, const std::string& op, const std::string& path,
                  int err) {
    // ENOTDIR also comes from a plain file where a folder was expected, so the name itself is
    // looked at before a link is blamed. The lookup can change errno, which is why the original
    // code comes in as err and is what gets reported when no link is found.
    if (err == ELOOP || err == ENOTDIR || err == EMLINK) {
        struct stat st;
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            return symlinkError(op, path);
    }
    return Error::FromErrno(op, path, err);
}

}  // namespace

// The member is emptied before close() runs, so a second call, or the destructor after an explicit
// Close, finds nothing to do and cannot close a descriptor number that the system has since given
// to another file.
bool Handle::Close() noexcept {
    if (!IsOpen())
        return true;
    // Linux releases the descriptor even when close() is interrupted: never retried.
    return ::close(std::exchange(m_native, kNoHandle)) == 0 || errno == EINTR;
}

// File

std::pair<std::size_t, Error> File::ReadAt(std::uint8_t* buf, std::size_t size,
                                           std::int64_t offset) const {
    if (offset < 0)
        return {0, Error::FromErrno("read", m_path, EINVAL)};
    std::size_t done = 0;
    while (done < size) {
        // pread takes its own offset and leaves the descriptor's position alone, so reads need no
        // order among them. It may return less than asked, hence the loop: 10 bytes wanted at
        // offset 4 of a 7-byte file yield 3, then 0 at offset 7, and the result is 3 without an
        // error.
        const ssize_t n = ::pread(m_handle.Get(), buf + done, size - done,
                                  static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The bytes read before the failure are still counted in the result.
            return {done, Error::FromErrno("read", m_path, errno)};
        }
        if (n == 0)
            break;  // end of file
        done += static_cast<std::size_t>(n);
    }
    return {done, {}};
}

std::pair<std::int64_t, Error> File::Size() const {
    struct stat st;
    if (::fstat(m_handle.Get(), &st) != 0)
        return {0, Error::FromErrno("stat", m_path, errno)};
    return {static_cast<std::int64_t>(st.st_size), {}};
}

std::pair<Status, Error> File::Stat() const {
    struct stat st;
    if (::fstat(m_handle.Get(), &st) != 0)
        return {Status{}, Error::FromErrno("stat", m_path, errno)};
    return {Status{kindOf(st.st_mode), static_cast<std::int64_t>(st.st_size)}, {}};
}

Error File::Write(const char* data, std::size_t size) {
    while (size > 0) {
        // A write may take only part of the data. If 4 of 10 bytes are accepted, data moves on by
        // 4 and the next turn offers the remaining 6. The descriptor keeps the position, so
        // successive calls follow one another in the file.
        const ssize_t n = ::write(m_handle.Get(), data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error::FromErrno("write", m_path, errno);
        }
        // Without this exit, a write that accepts nothing would repeat forever.
        if (n == 0)
            return Error::New("short write");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Error File::SetTimes(std::int64_t unixSeconds) {
    // Access time first, then modification time; both get the same whole second.
    const struct timespec times[2] = {{static_cast<time_t>(unixSeconds), 0},
                                      {static_cast<time_t>(unixSeconds), 0}};
    if (::futimens(m_handle.Get(), times) != 0)
        return Error::FromErrno("chtimes", m_path, errno);
    return {};
}

Error File::Close() {
    // A failure reported here can be the first sign that earlier writes did not reach the file
    // system, and the destructor would drop it. Code that writes should call Close itself and look
    // at the result.
    if (!m_handle.Close())
        return Error::FromErrno("close", m_path, errno);
    return {};
}

// Dir

std::string Dir::Join(std::string_view name) const {
    std::string out = m_path;
    // The root folder already ends in a separator, so "/" and "a" give "/a". An empty path gets
    // none, otherwise the name would turn into an absolute path.
    if (!out.empty() && out.back() != '/')
        out += '/';
    out += name;
    return out;
}

std::pair<Dir, Error> Dir::Open(const std::string& path) {
    // No O_NOFOLLOW here, unlike in Sub, because this path comes from the user. An empty path
    // opens the current folder.
    const int fd = retryOpenat(AT_FDCWD, path.empty() ? "." : path.c_str(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return {Dir(), Error::FromErrno("open", path, errno)};
    return {Dir(Handle(fd), path), Error()};
}

std::pair<Status, Error> Dir::Stat(std::string_view name) const {
    const std::string n(name);
    struct stat st;
    if (::fstatat(m_handle.Get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // The default Status has Kind::Absent, so a missing name comes back as an answer and not
        // as a failure.
        if (errno == ENOENT)
            return {};
        return {Status{}, Error::FromErrno("stat", Join(name), errno)};
    }
    return {Status{kindOf(st.st_mode), static_cast<std::int64_t>(st.st_size)}, {}};
}

std::pair<Dir, Error> Dir::Sub(std::string_view name, bool create) const {
    const std::string n(name);
    // O_NOFOLLOW covers only the last component of a path, which is enough because name is a
    // single component. Passing "a/b" would let a link at "a" be followed.
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = retryOpenat(m_handle.Get(), n.c_str(), flags);
    if (fd < 0 && errno == ENOENT && create) {
        // EEXIST means that something else made the name after the first open failed, which is
        // fine if it is a folder. The mode is narrowed by the process's umask.
        if (::mkdirat(m_handle.Get(), n.c_str(), 0777) != 0 && errno != EEXIST)
            return {Dir(), Error::FromErrno("mkdir", Join(name), errno)};
        // Opened with the same flags again, so a link or a plain file that took the name in the
        // meantime is refused here.
        fd = retryOpenat(m_handle.Get(), n.c_str(), flags);
    }
    if (fd < 0)
        return {Dir(), openFailure(m_handle.Get(), n, "open", Join(name), errno)};
    return {Dir(Handle(fd), Join(name)), Error()};
}

std::pair<File, Error> Dir::OpenRead(std::string_view name) const {
    const std::string n(name);
    // O_NONBLOCK: a FIFO where a file is expected must not hang the caller; regular files
    // ignore the flag.
    const int fd = retryOpenat(m_handle.Get(), n.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return {File(), openFailure(m_handle.Get(), n, "open", Join(name), errno)};
    return {File(Handle(fd), Join(name)), Error()};
}

std::pair<File, Error> Dir::OpenWrite(std::string_view name, bool append) const {
    const std::string n(name);
    const std::string path = Join(name);
    // Not truncated yet: first make sure that this is a regular file. O_NONBLOCK keeps a FIFO
    // without a reader from hanging the open.
    const int fd = retryOpenat(m_handle.Get(), n.c_str(),
                               O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                                   (append ? O_APPEND : 0),
                               0644);
    if (fd < 0)
        return {File(), openFailure(m_handle.Get(), n, "open", path, errno)};
    // Takes ownership at once, so each early return below closes the descriptor.
    File file(Handle(fd), path);
    struct stat st;
    // Asks the open descriptor and not the name, so the checks and the truncation below concern
    // the same file even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0)
        return {File(), Error::FromErrno("stat", path, errno)};
    // A character device is let through: writing to one hurts nothing outside it, and it is
    // how a full disk (/dev/full) is tried.
    if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode))
        return {File(), notRegular("open", path)};
    // O_NONBLOCK means nothing to a regular file; a device is written to blocking.
    if (!S_ISREG(st.st_mode) && ::fcntl(fd, F_SETFL, append ? O_APPEND : 0) != 0)
        return {File(), Error::FromErrno("open", path, errno)};
    // Truncation waits until the type is known, which O_TRUNC in the open could not do. With
    // append the existing bytes stay and writes go to the end.
    if (!append && S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(fd, 0) != 0)
        return {File(), Error::FromErrno("truncate", path, errno)};
    return {std::move(file), Error()};
}

Error Dir::Remove(std::string_view name) const {
    const std::string n(name);
    // With flags 0 unlinkat does not remove folders as rmdir would, and a link is removed without
    // touching its target. A name that is already gone is reported as an error.
    if (::unlinkat(m_handle.Get(), n.c_str(), 0) != 0)
        return Error::FromErrno("remove", Join(name), errno);
    return {};
}

Error Dir::SetTimes(std::string_view name, std::int64_t unixSeconds) const {
    const std::string n(name);
    const struct timespec times[2] = {{static_cast<time_t>(unixSeconds), 0},
                                      {static_cast<time_t>(unixSeconds), 0}};
    // AT_SYMLINK_NOFOLLOW stamps a link itself, leaving the times of its target as they were.
    if (::utimensat(m_handle.Get(), n.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return Error::FromErrno("chtimes", Join(name), errno);
    return {};
}

std::pair<File, Error> OpenReadPath(const std::string& path) {
    // Links are followed along the whole path, so names taken from a listing must go through
    // Dir::OpenRead instead. O_NONBLOCK keeps a FIFO from stalling the open; the type is not
    // checked here, and File::Stat can tell it.
    const int fd =
        retryOpenat(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return {File(), Error::FromErrno("open", path, errno)};
    return {File(Handle(fd), path), Error()};
}

}  // namespace localfs
