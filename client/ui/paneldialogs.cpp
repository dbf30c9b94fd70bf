#include "ui/paneldialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <stdexcept>

#include "ui/widgets/desktop.h"

PanelDialogs PanelDialogs::system() {
    return {
        [](QWidget* parent, const QString& title, const QString& startFolder,
           QFileDialog::Options options) {
            return QFileDialog::getExistingDirectory(parent, title, startFolder, options);
        },
        [](QMessageBox& box) { box.exec(); },
    };
}

QString PanelDialogs::selectFolder(QWidget* parent, const QString& startFolder) const {
    return chooseFolder(parent, QStringLiteral("Select a Folder"), startFolder,
                        QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly);
}

void PanelDialogs::confirmSaved(QWidget* parent) const {
    QMessageBox box(QMessageBox::Information, QStringLiteral("TARVOSync information"),
                    QStringLiteral("Settings successfully saved"), QMessageBox::Ok, parent);
    box.setStyleSheet(QStringLiteral(
        "QMessageBox{background-color: white;} QLabel{color: #2196f3; background-color: white;}"));
    runBox(box);
}

void openFolderInFileManager(Desktop& desktop, const QString& path) {
    if (path.isEmpty())
        throw std::runtime_error("No folder to open");
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString shown = QDir::toNativeSeparators(absolute);
    if (!QFileInfo(absolute).isDir() && !QDir().mkpath(absolute))
        throw std::runtime_error(
            QStringLiteral("Could not create the folder %1").arg(shown).toStdString());
    if (!desktop.openFolder(absolute))
        throw std::runtime_error(
            QStringLiteral("Could not open the folder %1").arg(shown).toStdString());
}
