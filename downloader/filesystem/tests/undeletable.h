#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace fstest {

// While it lives, nothing inside folder can be removed or renamed, even by root (the tests may
// run as root): the folder is made immutable, or read-only for other users. Ok() is false when
// the file system allows neither.
class Undeletable {
  public:
    explicit Undeletable(std::string folder) : m_folder(std::move(folder)) {
        if (::geteuid() != 0) {
            m_ok = ::chmod(m_folder.c_str(), 0555) == 0;
            return;
        }
        m_ok = setImmutable(true);
    }
    ~Undeletable() {
        if (!m_ok)
            return;
        if (::geteuid() != 0) {
            ::chmod(m_folder.c_str(), 0755);
        } else {
            setImmutable(false);
        }
    }
    Undeletable(const Undeletable&) = delete;
    Undeletable& operator=(const Undeletable&) = delete;

    bool Ok() const { return m_ok; }

  private:
    bool setImmutable(bool on) {
        const int fd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    std::string m_folder;
    bool m_ok = false;
};

}  // namespace fstest
