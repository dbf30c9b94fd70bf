#pragma once

#include <QString>

#include "ui/widgets/dialogs.h"

class Desktop;
class QWidget;

// The dialogs of the settings panels.
namespace paneldialogs {

// The chooser "Select a Folder" for folders only, read-only, opening at startFolder. `chosen`
// gets the folder the user picks, later; nothing happens when the user cancels.
void selectFolder(Dialogs& dialogs, QWidget* parent, const QString& startFolder,
                  Dialogs::FolderChosen chosen);
// The information box "Settings successfully saved".
void confirmSaved(Dialogs& dialogs, QWidget* parent);

}  // namespace paneldialogs

// Creates the folder with its missing parents when it does not exist, then opens it in the
// file manager without waiting. The path handed on is absolute, so that it can never be read as
// an option or an address. Throws std::runtime_error when the folder cannot be created or
// opened.
void openFolderInFileManager(Desktop& desktop, const QString& path);
