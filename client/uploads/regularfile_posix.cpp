// Linux and macOS: the open does not wait (O_NONBLOCK), and the type is read from the opened
// descriptor itself (fstat), so a file swapped after a check is judged as what was opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "uploads/regularfile.h"

namespace {

std::optional<QString> kindOf(mode_t mode) {
    if (S_ISREG(mode))
        return std::nullopt;
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("something else");
}

QString systemError(int code) {
    return QString::fromStdString(std::generic_category().message(code));
}

}  // namespace

std::optional<QString> nonRegularFileKind(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return kindOf(info.st_mode);
}

bool openRegularFile(const QString& path, QFile& file, QString* error) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int code = errno;
        // A socket cannot be opened at all (ENXIO): name it for what it is.
        if (const std::optional<QString> kind = nonRegularFileKind(path))
            *error = notRegularFileMessage(path, *kind);
        else
            *error = QStringLiteral("Could not open the file to upload %1: %2")
                         .arg(path, systemError(code));
        return false;
    }
    struct stat info {};
    std::optional<QString> kind;
    if (::fstat(fd, &info) != 0) {
        *error = QStringLiteral("Could not read the file to upload %1: %2")
                     .arg(path, systemError(errno));
    } else if ((kind = kindOf(info.st_mode))) {
        *error = notRegularFileMessage(path, *kind);
    } else if (const int flags = ::fcntl(fd, F_GETFL);
               flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        *error = QStringLiteral("Could not read the file to upload %1: %2")
                     .arg(path, systemError(errno));
    } else if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered,
                          QFileDevice::AutoCloseHandle)) {
        *error = QStringLiteral("Could not open the file to upload %1: %2")
                     .arg(path, file.errorString());
    } else {
        return true;
    }
    ::close(fd);
    return false;
}
