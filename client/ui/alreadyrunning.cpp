#include "ui/alreadyrunning.h"

#include "ui/widgets/messagebox.h"

void alreadyrunning::show(QWidget* parent) {
    MessageBoxes::ask(parent, {QMessageBox::Warning, QStringLiteral("TARVOSync"),
                               QStringLiteral("TARVOSync is already running.\nPlease open it using "
                                              "its icon in the system tray.\n\nIf you can't find "
                                              "its icon, feel free to contact us."),
                               QMessageBox::Ok, QMessageBox::Ok});
}
