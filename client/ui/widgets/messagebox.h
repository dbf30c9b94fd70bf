#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

// One modal message box: what the user is told and which buttons answer it.
struct MessageBoxRequest {
    QMessageBox::Icon icon = QMessageBox::Information;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::Ok;
};

// Shows modal message boxes, styled to stay readable on the dark theme. Tests answer them
// through an Override instead of a person.
class MessageBoxes {
  public:
    // Shows the box with `parent` as parent, waits until it is closed and returns the answer.
    static QMessageBox::StandardButton ask(QWidget* parent, const MessageBoxRequest& request);

    using Handler =
        std::function<QMessageBox::StandardButton(QWidget* parent, const MessageBoxRequest&)>;

    // Tests: every box goes to `handler` until the guard goes away.
    class Override final {
      public:
        explicit Override(Handler handler);
        ~Override();
        Override(const Override&) = delete;
        Override& operator=(const Override&) = delete;

      private:
        Handler m_previous;
    };

  private:
    static Handler& handler();
};
