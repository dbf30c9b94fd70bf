#pragma once

#include <QFile>
#include <QString>

#include <optional>

// Only regular files are uploaded. A FIFO would hold its reader in open() until a writer comes,
// a device or a folder never ends as a scene archive does; none of them is opened for reading.

// What the path names when that is not a regular file ("a FIFO", "a folder", "a device",
// "a socket"): found without opening it, so nothing can wait. None for a regular file (links
// followed) and for a path that names nothing, whose open then tells what is wrong.
std::optional<QString> nonRegularFileKind(const QString& path);

// "The file to upload <path> is a FIFO, not a regular file".
QString notRegularFileMessage(const QString& path, const QString& kind);

// Opens path into file, read-only and unbuffered, and keeps it open only when what was opened is
// a regular file. The open itself cannot wait on a FIFO or a device put in the file's place
// after a check. On failure the file stays closed and *error says why, naming the path.
bool openRegularFile(const QString& path, QFile& file, QString* error);
