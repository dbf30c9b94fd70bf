#include <QDesktopServices>
#include <QUrl>

#include "ui/widgets/desktop.h"

// Windows: the shell's open action on the folder (Explorer).
bool SystemDesktop::showFolder(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
