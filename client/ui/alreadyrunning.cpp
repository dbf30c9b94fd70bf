#include "ui/alreadyrunning.h"

#include <QSystemTrayIcon>

#include "ui/widgets/dialogs.h"

QString alreadyrunning::text(bool trayAvailable) {
    // Without a tray the running client's window stays among the open windows.
    return trayAvailable ? QStringLiteral(
                               "TARVOSync is already running.\nPlease open it using its "
                               "icon in the system tray.\n\nIf you can't find its "
                               "icon, feel free to contact us.")
                         : QStringLiteral(
                               "TARVOSync is already running.\nPlease open its window "
                               "from your desktop's list of open windows.\n\nIf you "
                               "can't find it, feel free to contact us.");
}

void alreadyrunning::show(Dialogs& dialogs, std::function<void()> closed) {
    dialogs.ask(nullptr,
                {QMessageBox::Warning, QStringLiteral("TARVOSync"),
                 text(QSystemTrayIcon::isSystemTrayAvailable()), QMessageBox::Ok, QMessageBox::Ok},
                [closed = std::move(closed)](QMessageBox::StandardButton) { closed(); });
}
