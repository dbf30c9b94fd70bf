#include "ui/alreadyrunning.h"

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
