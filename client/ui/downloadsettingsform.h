#pragma once

#include <QWidget>

#include "downloads/downloadsetting.h"
#include "ui/widgets/textfield.h"

class AdvancedSettingsGroup;
class QCheckBox;
class ResourceLookup;

// The fields that the per-project and the default settings pages share: the folder, which the
// user changes only through its folder button, the "Use Advanced Options" box, and the
// advanced group (pattern, remote subfolder, Save) that the box shows and hides. Each edit
// that is to be stored is announced with the setting the fields hold after it.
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

    // What made the fields worth storing.
    enum class Edit {
        Saved,            // Save was clicked
        AdvancedCleared,  // the advanced options were unticked: pattern and subfolder emptied
        FolderChosen,     // a folder was chosen through the folder button
    };

    void setGroupVisible(bool visible);

    // What a click on Save does.
    void save();
    // What unticking the advanced options does (besides hiding them): empties the pattern and
    // the subfolder.
    void clearAdvanced();
    // Puts the folder that the user chose into the folder field.
    void takeFolder(const QString& folder);

  signals:
    // The folder button was clicked: the page asks the user for a folder.
    void chooseFolderRequested();
    void edited(const DownloadSetting& setting, DownloadSettingsForm::Edit edit);

  private:
    void onOptionClicked(bool ticked);
    void announce(Edit edit);

    TextField* m_localFolder;
    QCheckBox* m_advanced;
    AdvancedSettingsGroup* m_group;
};
