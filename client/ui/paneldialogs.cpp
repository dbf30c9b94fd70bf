/*
 * Supplies the texts and options of two dialogs, whose display is left to Dialogs, and opens
 * folders through Desktop. Failures to create or open a folder become exceptions that name it.
 */
#include "ui/paneldialogs.h"

#include <QDir>
#include <QFileInfo>
#include <stdexcept>

#include "ui/widgets/desktop.h"

void paneldialogs::selectFolder(Dialogs& dialogs, QWidget* parent, const QString& startFolder,
                                Dialogs::FolderChosen chosen) {
    dialogs.chooseFolder(parent,
                         {QStringLiteral("Select a Folder"), startFolder,
                          QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly},
                         std::move(chosen));
}

void paneldialogs::confirmSaved(Dialogs& dialogs, QWidget* parent) {
    dialogs.ask(parent,
                {QMessageBox::Information, QStringLiteral("TARVOSync information"),
                 QStringLiteral("Settings successfully saved"), QMessageBox::Ok, QMessageBox::Ok,
                 QStringLiteral("QMessageBox{background-color: white;} QLabel{color: "
                                "#2196f3; background-color: white;}")});
}

void openFolderInFileManager(Desktop& desktop, const QString& path) {
    // Refused before anything is created.
    if (path.isEmpty())
        throw std::runtime_error("No folder to open");
    // A relative path is resolved against the current directory: "a/../b" in "/home/u" gives
    // "/home/u/b".
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString shown = QDir::toNativeSeparators(absolute);
    // If a file occupies the path, isDir is false and mkpath fails, so this throws as well.
    if (!QFileInfo(absolute).isDir() && !QDir().mkpath(absolute))
        throw std::runtime_error(
            QStringLiteral("Could not create the folder %1").arg(shown).toStdString());
    if (!desktop.openFolder(absolute))
        throw std::runtime_error(
            QStringLiteral("Could not open the folder %1").arg(shown).toStdString());
}
