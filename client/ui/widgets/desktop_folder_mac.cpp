#include <QProcess>

#include "ui/widgets/desktop.h"

// macOS: Finder through "open"; "--" keeps a path that starts with "-" a path.
bool SystemDesktop::showFolder(const QString& path) {
    return QProcess::startDetached(QStringLiteral("open"), {QStringLiteral("--"), path});
}
