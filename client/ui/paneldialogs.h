#pragma once

#include <QFileDialog>
#include <QString>
#include <functional>

class Desktop;
class QMessageBox;
class QWidget;

// The dialogs of the settings panels: the folder chooser and the confirmation box. Tests put
// their own functions in place of the real dialogs.
struct PanelDialogs {
    // Gives the chosen folder, or an empty text when the user cancels.
    using FolderChooser =
        std::function<QString(QWidget* parent, const QString& title, const QString& startFolder,
                              QFileDialog::Options options)>;
    // Shows a box that the caller has built, modally, until the user closes it.
    using BoxRunner = std::function<void(QMessageBox& box)>;

    FolderChooser chooseFolder;
    BoxRunner runBox;

    // Qt's existing-directory dialog and QMessageBox::exec.
    static PanelDialogs system();

    // The chooser "Select a Folder" for folders only, read-only, opening at startFolder.
    QString selectFolder(QWidget* parent, const QString& startFolder) const;
    // The information box "Settings successfully saved".
    void confirmSaved(QWidget* parent) const;
};

// Creates the folder with its missing parents when it does not exist, then opens it in the
// file manager without waiting. The path handed on is absolute, so that it can never be read as
// an option or an address. Throws std::runtime_error when the folder cannot be created or
// opened.
void openFolderInFileManager(Desktop& desktop, const QString& path);
