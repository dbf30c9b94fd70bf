#include "ui/widgets/notifier.h"
#include "ui/widgets/traynotifier.h"

// Windows and macOS always have a tray (the notification area, the menu bar).
std::unique_ptr<Notifier> makeDesktopNotifier(QSystemTrayIcon& tray) {
    return std::make_unique<TrayNotifier>(tray);
}
