#include <QtGlobal>

#include "downloads/downloadfolder.h"

// Windows paths are written with backslashes; every other platform keeps its own "/".
QString downloadfolder::joinNative(const QString& base, const QString& name) {
#ifdef Q_OS_WIN
    return joinWindows(base, name);
#else
    return joinPosix(base, name);
#endif
}
