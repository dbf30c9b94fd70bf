// SumFile on POSIX systems: one descriptor, its size from fstat, positioned reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sparsehash/sparsehash.h"

namespace sparsehash {
namespace {

class FileReaderAt final : public ReaderAt {
  public:
    FileReaderAt(int fd, const std::string& path) : m_fd(fd), m_path(path) {}

    std::pair<std::size_t, errors::Error> ReadAt(std::uint8_t* buf, std::size_t size,
                                                 std::int64_t offset) const override {
        if (offset < 0) {
            return {0, errors::Error::FromErrno("read", m_path, EINVAL)};
        }
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(m_fd, buf + done, size - done,
                                      static_cast<off_t>(offset) + static_cast<off_t>(done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return {done, errors::Error::FromErrno("read", m_path, errno)};
            }
            if (n == 0)
                break;  // end of file
            done += static_cast<std::size_t>(n);
        }
        return {done, {}};
    }

  private:
    int m_fd;
    const std::string& m_path;
};

}  // namespace

std::pair<Bytes, errors::Error> Hasher::SumFile(const std::string& path) const {
    // O_NONBLOCK: a FIFO sitting where a file is expected must not hang the comparison;
    // regular files ignore the flag.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return {{}, errors::Error::FromErrno("open", path, errno)};

    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return {{}, errors::Error::FromErrno("stat", path, err)};
    }
    auto result = Sum(FileReaderAt(fd, path), static_cast<std::int64_t>(st.st_size));
    ::close(fd);
    return result;
}

}  // namespace sparsehash
