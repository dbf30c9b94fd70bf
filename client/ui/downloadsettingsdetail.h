#pragma once

#include <QWidget>

#include "ui/downloadsettingsform.h"

class AdvancedSettingsGroup;
class Dialogs;
class DownloadSettings;
class QCheckBox;
class ResourceLookup;
class TextField;

// The default download settings: the base folder under which every project gets a folder of
// its own, and the default pattern and remote subfolder. Changing them restarts nothing; they
// reach only projects that have no setting of their own yet.
class DownloadSettingsDetail final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadSettingsDetail)

  public:
    DownloadSettingsDetail(DownloadSettings& settings, const ResourceLookup* context,
                           Dialogs& dialogs, QWidget* parent = nullptr);

    // Lets the user pick the base folder and stores it as soon as it is picked.
    void chooseFolder();
    // Stores the three fields and confirms; with reset, empties and stores the two defaults.
    void saveSettings(bool reset = false);

    TextField* localFolderField() const;
    TextField* filterField() const;
    TextField* remoteSubfolderField() const;
    QCheckBox* advancedBox() const;
    AdvancedSettingsGroup* advancedGroup() const;

  private:
    void storeEdit(const DownloadSetting& setting, DownloadSettingsForm::Edit edit);

    DownloadSettings& m_settings;
    Dialogs& m_dialogs;
    DownloadSettingsForm* m_form;
};
