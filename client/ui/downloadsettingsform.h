#pragma once

#include <QWidget>

#include "ui/widgets/textfield.h"

class AdvancedSettingsGroup;
class QCheckBox;
class ResourceLookup;

// The fields that the per-project and the default settings pages share: the folder, which the
// user changes only through its folder button, the "Use Advanced Options" box, and the
// advanced group (pattern, remote subfolder, Save) that the box shows and hides.
class DownloadSettingsForm final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadSettingsForm)

  public:
    // What differs between the pages' folder fields.
    struct FolderField {
        QString title;
        QString value;
        QString help;
        TextField::HelpCallback onHelpLink;
    };

    DownloadSettingsForm(const FolderField& folder, const QString& filter,
                         const QString& remoteSubfolder, const ResourceLookup* context,
                         QWidget* parent = nullptr);

    TextField* localFolderField() const { return m_localFolder; }
    TextField* filterField() const;
    TextField* remoteSubfolderField() const;
    QCheckBox* advancedBox() const { return m_advanced; }
    AdvancedSettingsGroup* advancedGroup() const { return m_group; }

    void setGroupVisible(bool visible);

  signals:
    // The folder button was clicked.
    void chooseFolderRequested();
    // Save was clicked (reset false), or the advanced options were unticked (reset true: the
    // pattern and the subfolder are to be emptied and stored).
    void saveRequested(bool reset);

  private:
    void onOptionClicked(bool ticked);

    TextField* m_localFolder;
    QCheckBox* m_advanced;
    AdvancedSettingsGroup* m_group;
};
