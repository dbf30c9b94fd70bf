// Linux and macOS: the checks are made on the opened file itself (fstat), so the file cannot be
// swapped between the check and the read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <QFile>

#include "credentials/keyfile.h"

namespace {

// Owns the open descriptor, so that each early return in readOwnerOnly() closes it. Copying is
// deleted because two owners would close the same descriptor twice.
class Descriptor final {
  public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

QString systemError(int code) {
    return QString::fromStdString(std::generic_category().message(code));
}

}  // namespace

// The file type is checked first, then the owner, then the permissions. The first check that fails
// sets error and returns false with content untouched.
bool KeyFile::readOwnerOnly(QByteArray* content, QString* error) const {
    // Non-blocking: a named pipe in its place must not hold the start-up.
    const Descriptor fd(::open(QFile::encodeName(m_path).constData(),
                               O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        *error = QStringLiteral("cannot open the key file %1: %2").arg(m_path, systemError(errno));
        return false;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        *error = QStringLiteral("cannot read the key file %1: %2").arg(m_path, systemError(errno));
        return false;
    }
    // The non-blocking open lets a named pipe through at once; it is turned away here, as are
    // directories and devices.
    if (!S_ISREG(info.st_mode)) {
        *error = QStringLiteral("the key file %1 is not a regular file").arg(m_path);
        return false;
    }
    // The effective user is the one whose rights the system applies when it opens files.
    if (info.st_uid != ::geteuid()) {
        *error = QStringLiteral(
                     "the key file %1 belongs to another user: it must be owned by "
                     "the user that runs TARVOSync")
                     .arg(m_path);
        return false;
    }
    // One group or other bit is enough to refuse, execute included: 0600 and 0400 pass, while 0640
    // leaves 0040 and is refused.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        *error = QStringLiteral(
                     "the key file %1 is open to other users (permissions %2): only "
                     "its owner may read it (chmod 600 %1)")
                     .arg(m_path)
                     .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
        return false;
    }
    // The extra byte lets KeyFile::read() tell a file of exactly kMaxSize bytes from a longer one.
    content->resize(kMaxSize + 1);
    qint64 total = 0;
    // One call may return fewer bytes than asked for, so reading goes on until the buffer is full
    // or a result of 0 marks the end.
    while (total < content->size()) {
        const ssize_t got = ::read(fd.get(), content->data() + total, content->size() - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error =
                QStringLiteral("cannot read the key file %1: %2").arg(m_path, systemError(errno));
            // Overwrites the part of the key already read before the buffer is given up.
            content->fill('\0');
            content->clear();
            return false;
        }
        if (got == 0)
            break;
        total += got;
    }
    // Cuts off the unfilled tail, which would otherwise count as part of the key.
    content->resize(total);
    return true;
}
