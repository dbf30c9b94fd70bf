// Windows: a pipe or a device has no file-system entry that QFileInfo takes for a file, and
// what was opened is judged by its handle's type, so one put in the file's place after the
// check is refused before a byte is read.
#include <windows.h>

#include <io.h>

#include <QFileInfo>

#include "uploads/regularfile.h"

std::optional<QString> nonRegularFileKind(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || info.isFile())
        return std::nullopt;
    if (info.isDir())
        return QStringLiteral("a folder");
    return QStringLiteral("something else");
}

bool openRegularFile(const QString& path, QFile& file, QString* error) {
    if (const std::optional<QString> kind = nonRegularFileKind(path)) {
        *error = notRegularFileMessage(path, *kind);
        return false;
    }
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *error = QStringLiteral("Could not open the file to upload %1: %2")
                     .arg(path, file.errorString());
        return false;
    }
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.handle()));
    switch (::GetFileType(handle)) {
        case FILE_TYPE_DISK:
            return true;
        case FILE_TYPE_PIPE:
            *error = notRegularFileMessage(path, QStringLiteral("a pipe"));
            break;
        case FILE_TYPE_CHAR:
            *error = notRegularFileMessage(path, QStringLiteral("a device"));
            break;
        default:
            *error = notRegularFileMessage(path, QStringLiteral("something else"));
            break;
    }
    file.close();
    return false;
}
