/*
 * Shows a notification through the tray icon, its picture loaded from iconFile.
 */
#include "ui/widgets/traynotifier.h"

#include <QIcon>
#include <QSystemTrayIcon>

void TrayNotifier::notify(const QString& title, const QString& text, const QString& iconFile) {
    m_tray.showMessage(title, text, QIcon(iconFile));
}
