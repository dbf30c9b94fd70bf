/*
 * Words and shows the two warnings for a start that cannot go on because a client already runs.
 * Each show function hands Dialogs a box with an OK button and no parent window, and the caller's
 * callback runs from the answer handler. The wording comes from separate functions that open no
 * box.
 */
#include "ui/alreadyrunning.h"

#include <QSystemTrayIcon>

#include "base/logger.h"
#include "bridge/tcpserver.h"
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

// `closed` must hold a callable, since calling an empty std::function throws. The answer is
// ignored because OK is the sole button.
void alreadyrunning::show(Dialogs& dialogs, std::function<void()> closed) {
    dialogs.ask(nullptr,
                {QMessageBox::Warning, QStringLiteral("TARVOSync"),
                 text(QSystemTrayIcon::isSystemTrayAvailable()), QMessageBox::Ok, QMessageBox::Ok},
                [closed = std::move(closed)](QMessageBox::StandardButton) { closed(); });
}

QString alreadyrunning::heldByAnotherUserText() {
    return QStringLiteral(
               "TARVOSync cannot start: another user of this computer is running TARVOSync, and "
               "it holds the port %1 that the plugins of your 3D applications connect to.\n\n"
               "Only one user at a time can run TARVOSync on this computer. Please ask them to "
               "quit it, or feel free to contact us.")
        .arg(TcpServer::kDefaultPort);
}

// The holder's detail goes to the log alone; the user's text names the port but not who holds it.
void alreadyrunning::showHeldByAnotherUser(Dialogs& dialogs, const SocketOwner& holder,
                                           std::function<void()> closed) {
    // Logged before the box is requested, so the record does not depend on the user closing it.
    tarvolog::logger().warning(
        QStringLiteral("main() - the plugin port %1 is held by another user (%2)")
            .arg(TcpServer::kDefaultPort)
            .arg(QString::fromStdString(holder.detail)));
    dialogs.ask(nullptr,
                {QMessageBox::Warning, QStringLiteral("TARVOSync"), heldByAnotherUserText(),
                 QMessageBox::Ok, QMessageBox::Ok},
                [closed = std::move(closed)](QMessageBox::StandardButton) { closed(); });
}
