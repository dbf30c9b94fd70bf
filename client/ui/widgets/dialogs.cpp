#include "ui/widgets/dialogs.h"

#include <QAbstractButton>
#include <QPointer>

namespace {

// A dialog belongs to the asking widget's window, not to the widget: a dialog inside the window
// would take the style sheets of the panes around it (transparent backgrounds, light texts)
// and come out black on black. It still goes when the asking widget goes.
QWidget* ownerWindow(QWidget* asking) {
    return asking ? asking->window() : nullptr;
}

void goesWith(QWidget* asking, QWidget* dialog) {
    if (asking && asking != dialog->parentWidget())
        QObject::connect(asking, &QObject::destroyed, dialog, &QObject::deleteLater);
}

}  // namespace

void SystemDialogs::ask(QWidget* parent, const MessageBoxRequest& request, Answered answered) {
    auto* box = new QMessageBox(request.icon, request.title, request.text, request.buttons,
                                ownerWindow(parent));
    goesWith(parent, box);
    box->setDefaultButton(request.defaultButton);
    box->setStyleSheet(request.styleSheet);
    box->setWindowModality(Qt::ApplicationModal);
    const QPointer<QWidget> asking(parent);
    const bool hadParent = parent != nullptr;
    QObject::connect(
        box, &QDialog::finished, box, [box, answered = std::move(answered), asking, hadParent] {
            // A close by the title bar sets the clicked button only after `finished`: read it
            // from the event loop.
            QMetaObject::invokeMethod(
                box,
                [box, answered, asking, hadParent] {
                    box->deleteLater();
                    if (!answered || (hadParent && !asking))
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
    auto* chooser = new QFileDialog(ownerWindow(parent), request.title, request.startFolder);
    goesWith(parent, chooser);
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
