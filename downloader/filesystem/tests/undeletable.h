#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace fstest {

// While it lives, nothing inside folder can be removed or renamed, even by root (the tests may
// run as root): the folder is made read-only, and root is held to that by the immutable flag or,
// where it may not set one (a container without CAP_LINUX_IMMUTABLE, a file system without
// flags), by giving up CAP_DAC_OVERRIDE, which any root may. Capabilities belong to a thread:
// create the Undeletable on the test's own thread, before the threads that should meet the
// refusal are started. Ok() is false when none of this is possible.
class Undeletable {
  public:
    explicit Undeletable(std::string folder) : m_folder(std::move(folder)) {
        if (::geteuid() != 0) {
            m_how = ::chmod(m_folder.c_str(), 0555) == 0 ? How::ReadOnly : How::None;
        } else if (setImmutable(true)) {
            m_how = How::Immutable;
        } else if (::chmod(m_folder.c_str(), 0555) == 0) {
            m_how = How::WithoutOverride;
            if (!setDacOverride(false)) {
                ::chmod(m_folder.c_str(), 0755);
                m_how = How::None;
            }
        }
    }
    ~Undeletable() {
        switch (m_how) {
            case How::None:
                break;
            case How::Immutable:
                setImmutable(false);
                break;
            case How::WithoutOverride:
                setDacOverride(true);
                [[fallthrough]];
            case How::ReadOnly:
                ::chmod(m_folder.c_str(), 0755);
                break;
        }
    }
    Undeletable(const Undeletable&) = delete;
    Undeletable& operator=(const Undeletable&) = delete;

    bool Ok() const { return m_how != How::None; }

  private:
    enum class How { None, ReadOnly, Immutable, WithoutOverride };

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

    // In this thread's effective set only; it stays permitted, so it can be taken back.
    static bool setDacOverride(bool on) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
        if (::syscall(SYS_capget, &header, data) != 0)
            return false;
        const unsigned bit = 1u << (CAP_DAC_OVERRIDE % 32);
        auto& effective = data[CAP_DAC_OVERRIDE / 32].effective;
        effective = on ? effective | bit : effective & ~bit;
        return ::syscall(SYS_capset, &header, data) == 0;
    }

    std::string m_folder;
    How m_how = How::None;
};

}  // namespace fstest
