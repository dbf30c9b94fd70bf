/*
 * Shows messages as tray balloons and keeps the latest one's click action, even an empty one, for
 * balloonClicked to run.
 */
#include "ui/widgets/traynotifier.h"

#include <QIcon>
#include <QSystemTrayIcon>

void TrayNotifier::show(const QString& title, const QString& text, const QString& iconFile,
                        Clicked clicked) {
    m_lastClicked = std::move(clicked);
    m_tray.showMessage(title, text, QIcon(iconFile));
}

bool TrayNotifier::balloonClicked() {
    if (!m_lastClicked)
        return false;
    m_lastClicked();
    return true;
}
