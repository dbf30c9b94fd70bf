/*
 * Words the refusal of a path that is no regular file.
 */
#include "uploads/regularfile.h"

QString notRegularFileMessage(const QString& path, const QString& kind) {
    // Both values go in with one call, so a "%2" within the path is left alone.
    return QStringLiteral("The file to upload %1 is %2, not a regular file").arg(path, kind);
}
