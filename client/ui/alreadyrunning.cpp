#include "ui/alreadyrunning.h"

#include "base/logger.h"
#include "bridge/tcpserver.h"
#include "ui/widgets/dialogs.h"

void alreadyrunning::show(Dialogs& dialogs, std::function<void()> closed) {
    dialogs.ask(nullptr,
                {QMessageBox::Warning, QStringLiteral("TARVOSync"),
                 QStringLiteral("TARVOSync is already running.\nPlease open it using its icon in "
                                "the system tray.\n\nIf you can't find its icon, feel free to "
                                "contact us."),
                 QMessageBox::Ok, QMessageBox::Ok},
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

void alreadyrunning::showHeldByAnotherUser(Dialogs& dialogs, const SocketOwner& holder,
                                           std::function<void()> closed) {
    tarvolog::logger().warning(
        QStringLiteral("main() - the plugin port %1 is held by another user (%2)")
            .arg(TcpServer::kDefaultPort)
            .arg(QString::fromStdString(holder.detail)));
    dialogs.ask(nullptr,
                {QMessageBox::Warning, QStringLiteral("TARVOSync"), heldByAnotherUserText(),
                 QMessageBox::Ok, QMessageBox::Ok},
                [closed = std::move(closed)](QMessageBox::StandardButton) { closed(); });
}
