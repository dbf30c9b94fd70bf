/*
 * Shows application-modal Qt dialogs without a nested event loop: each call builds a dialog on the
 * heap, connects its result to the callback and returns after show(). A message box answers in two
 * steps, the finished signal and then a queued call, while the folder chooser answers straight
 * from fileSelected. Each dialog deletes itself once closed, or goes with its parent.
 */
#include "ui/widgets/dialogs.h"

#include <QAbstractButton>

void SystemDialogs::ask(QWidget* parent, const MessageBoxRequest& request, Answered answered) {
    auto* box = new QMessageBox(request.icon, request.title, request.text, request.buttons, parent);
    box->setDefaultButton(request.defaultButton);
    box->setStyleSheet(request.styleSheet);
    box->setWindowModality(Qt::ApplicationModal);
    // The box is also the context of the connection and of the queued call, so destroying it drops
    // an answer still on its way.
    QObject::connect(box, &QDialog::finished, box, [box, answered = std::move(answered)] {
        // A close by the title bar sets the clicked button only after `finished`: read it
        // from the event loop.
        QMetaObject::invokeMethod(
            box,
            [box, answered] {
                // Deletion waits for the event loop, so the box can still be read below.
                box->deleteLater();
                if (!answered)
                    return;
                QAbstractButton* clicked = box->clickedButton();
                answered(clicked ? box->standardButton(clicked) : QMessageBox::NoButton);
            },
            Qt::QueuedConnection);
    });
    box->show();
}

void SystemDialogs::chooseFolder(QWidget* parent, const FolderRequest& request,
                                 FolderChosen chosen) {
    auto* chooser = new QFileDialog(parent, request.title, request.startFolder);
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOptions(request.options);
    chooser->setWindowModality(Qt::ApplicationModal);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(chooser, &QFileDialog::fileSelected, chooser,
                     [chosen = std::move(chosen)](const QString& folder) {
                         if (!folder.isEmpty())
                             chosen(folder);
                     });
    chooser->show();
}
