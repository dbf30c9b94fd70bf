#pragma once

#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <functional>

#include "ui/widgets/style.h"

class QWidget;

// One message box: what the user is told, which buttons answer it and how it looks.
struct MessageBoxRequest {
    QMessageBox::Icon icon = QMessageBox::Information;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::Ok;
    // Keeps the text readable on the dark theme.
    QString styleSheet = QString::fromLatin1(style::kMessageBox);
};

// One folder chooser: its title, where it opens and its options.
struct FolderRequest {
    QString title;
    QString startFolder;
    QFileDialog::Options options;
};

// The boxes and choosers through which the windows ask the user something. Each is modal but
// none waits: the call returns at once and the answer arrives later, from the event loop, so the
// window, the bridge and the poller go on while the user thinks. The client makes one per run
// (main) and hands it to the windows; tests hand in one that records and answers.
class Dialogs {
  public:
    using Answered = std::function<void(QMessageBox::StandardButton button)>;
    using FolderChosen = std::function<void(const QString& folder)>;

    virtual ~Dialogs() = default;

    // Shows the box over `parent` (none: over the whole application). `answered` gets the
    // button that closed it, or the box's escape button when it was closed otherwise; it is not
    // called when `parent` goes away first.
    virtual void ask(QWidget* parent, const MessageBoxRequest& request, Answered answered = {}) = 0;
    // Shows the folder chooser over `parent`. `chosen` gets the folder the user picked; it is
    // not called when the user cancels or `parent` goes away first.
    virtual void chooseFolder(QWidget* parent, const FolderRequest& request,
                              FolderChosen chosen) = 0;
};

// Qt's message box and folder chooser, application-modal.
class SystemDialogs final : public Dialogs {
  public:
    void ask(QWidget* parent, const MessageBoxRequest& request, Answered answered = {}) override;
    void chooseFolder(QWidget* parent, const FolderRequest& request, FolderChosen chosen) override;
};
