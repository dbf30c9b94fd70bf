#include <QProcess>

#include "ui/widgets/desktop.h"

// Linux and other freedesktop systems: the user's file manager through xdg-open.
bool SystemDesktop::showFolder(const QString& path) {
    return QProcess::startDetached(QStringLiteral("xdg-open"), {path});
}
