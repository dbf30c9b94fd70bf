/*
 * Sends each message box to a replaceable handler or, when none is set, runs it as a blocking Qt
 * dialog. An Override swaps the shared handler and puts the earlier one back when destroyed, so
 * nested overrides must end in reverse order.
 */
#include "ui/widgets/messagebox.h"

#include "ui/widgets/style.h"

MessageBoxes::Handler& MessageBoxes::handler() {
    static Handler current;
    return current;
}

QMessageBox::StandardButton MessageBoxes::ask(QWidget* parent, const MessageBoxRequest& request) {
    if (const Handler& h = handler())
        return h(parent, request);
    QMessageBox box(request.icon, request.title, request.text, request.buttons, parent);
    box.setDefaultButton(request.defaultButton);
    box.setStyleSheet(QString::fromLatin1(style::kMessageBox));
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

MessageBoxes::Override::Override(Handler handler) : m_previous(std::move(MessageBoxes::handler())) {
    MessageBoxes::handler() = std::move(handler);
}

MessageBoxes::Override::~Override() {
    MessageBoxes::handler() = std::move(m_previous);
}
