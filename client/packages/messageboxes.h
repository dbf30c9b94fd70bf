#pragma once

#include <QString>

#include <functional>

class QWidget;

// The modal message boxes of the client. Tests replace them to read and answer the boxes.
class MessageBoxes {
  public:
    // Every box of the client is styled so on the dark theme.
    static constexpr const char* kStyle = "QLabel{ color: black}";

    virtual ~MessageBoxes() = default;
    // A warning with one OK button; returns once the user has closed it.
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    // A question with the buttons Yes and No, Yes being the default. Returns at once; done gets
    // the answer when the box is closed (true for Yes), unless parent is destroyed before.
    virtual void ask(QWidget* parent, const QString& title, const QString& text,
                     std::function<void(bool yes)> done) = 0;
};

// Real application-modal QMessageBoxes.
class QtMessageBoxes final : public MessageBoxes {
  public:
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void ask(QWidget* parent, const QString& title, const QString& text,
             std::function<void(bool yes)> done) override;

    // The one instance the windows use unless they are given another.
    static QtMessageBoxes& instance();
};
