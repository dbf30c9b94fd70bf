/*
 * Shows the client's boxes with QMessageBox. A warning lives on the stack and blocks its caller in
 * a nested event loop, while a question lives on the heap, returns at once and answers through a
 * callback.
 */
#include "packages/messageboxes.h"

#include <QMessageBox>

void QtMessageBoxes::warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.setStyleSheet(QString::fromLatin1(kStyle));
    box.exec();
}

void QtMessageBoxes::ask(QWidget* parent, const QString& title, const QString& text,
                         std::function<void(bool yes)> done) {
    // Shown without a nested event loop: whatever called this finishes first, and the box
    // answers through done.
    auto* box = new QMessageBox(QMessageBox::Question, title, text,
                                QMessageBox::Yes | QMessageBox::No, parent);
    box->setDefaultButton(QMessageBox::Yes);
    box->setStyleSheet(QString::fromLatin1(kStyle));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    // The box is the context of the connection, so the callback goes when the box does. Closing it
    // with Escape counts as No, and done then gets false.
    QObject::connect(box, &QMessageBox::finished, box, [done = std::move(done)](int result) {
        if (done)
            done(result == QMessageBox::Yes);
    });
    box->show();
}

QtMessageBoxes& QtMessageBoxes::instance() {
    static QtMessageBoxes boxes;
    return boxes;
}
