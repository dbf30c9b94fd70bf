#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "recordinglauncher.h"
#include "testlog.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/notifier.h"

// Keeps the messages instead of showing them: "title | text", and the picture and own action of
// each.
class RecordingNotifier final : public Notifier {
  public:
    std::vector<QString> messages;
    QStringList iconFiles;
    std::vector<Clicked> actions;

    // The handler of a click on a message without an action of its own.
    Clicked clicked;
    void setClickHandler(const Clicked& handler) override { clicked = handler; }
    // A click on message `index`, as the desktop's notification service reports it.
    void click(size_t index) {
        const Clicked action = actions.at(index) ? actions.at(index) : clicked;
        if (action)
            action();
    }
    bool balloonClicked() override {
        if (actions.empty() || !actions.back())
            return false;
        Clicked action = actions.back();
        action();
        return true;
    }

  protected:
    void show(const QString& title, const QString& text, const QString& iconFile,
              Clicked action) override {
        messages.push_back(title + QStringLiteral(" | ") + text);
        iconFiles.append(iconFile);
        actions.push_back(std::move(action));
    }
};

// Takes the windows' message boxes and folder chooser instead of a person. Each box is recorded;
// whileOpen runs (once) as if the user did something while the box is open; then the box is
// answered with `answer` (none: its default button), at once, or, with holdAnswers, only when
// the test calls answerHeld. The chooser is recorded and answers with nextFolder (empty: the
// user cancels).
class RecordingDialogs final : public Dialogs {
  public:
    struct Box {
        QWidget* parent;
        MessageBoxRequest request;
    };

    std::vector<Box> boxes;
    std::optional<QMessageBox::StandardButton> answer = QMessageBox::No;
    std::function<void()> whileOpen;
    bool holdAnswers = false;

    QString nextFolder;
    QStringList chooserTitles;
    QStringList chooserStarts;
    std::vector<QFileDialog::Options> chooserOptions;

    void ask(QWidget* parent, const MessageBoxRequest& request, Answered answered = {}) override {
        boxes.push_back({parent, request});
        if (whileOpen)
            std::exchange(whileOpen, {})();
        if (holdAnswers)
            m_held.push_back({parent, std::move(answered)});
        else if (answered)
            answered(answer.value_or(request.defaultButton));
    }
    // Boxes asked and not answered yet (holdAnswers).
    size_t heldCount() const { return m_held.size(); }
    // Answers the oldest box held, as the user would, unless its parent has gone.
    void answerHeld(QMessageBox::StandardButton button) {
        Held held = std::move(m_held.front());
        m_held.pop_front();
        if (held.answered && (!held.hadParent || held.parent))
            held.answered(button);
    }

    void chooseFolder(QWidget*, const FolderRequest& request, FolderChosen chosen) override {
        chooserTitles << request.title;
        chooserStarts << request.startFolder;
        chooserOptions.push_back(request.options);
        if (!nextFolder.isEmpty())
            chosen(nextFolder);
    }

  private:
    struct Held {
        Held(QWidget* parent, Answered answered)
            : parent(parent), hadParent(parent != nullptr), answered(std::move(answered)) {}
        QPointer<QWidget> parent;
        bool hadParent;
        Answered answered;
    };
    std::deque<Held> m_held;
};
