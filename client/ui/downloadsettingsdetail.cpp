/*
 * Builds the page for the default download settings around one DownloadSettingsForm and writes
 * what that form announces into DownloadSettings. Picking a folder, saving and resetting take the
 * same path: the page calls the form, the form updates its fields and emits edited, and storeEdit
 * writes to the settings. The page keeps no copy of the values.
 */
#include "ui/downloadsettingsdetail.h"

#include <QLabel>
#include <QVBoxLayout>

#include "downloads/downloadsettings.h"
#include "ui/downloadsettingsform.h"
#include "ui/paneldialogs.h"
#include "ui/widgets/textfield.h"

// The form reads its starting values from the settings once, here; nothing on this page refreshes
// the fields if the settings change later.
DownloadSettingsDetail::DownloadSettingsDetail(DownloadSettings& settings,
                                               const ResourceLookup* context, Dialogs& dialogs,
                                               QWidget* parent)
    : QWidget(parent),
      m_settings(settings),
      m_dialogs(dialogs),
      m_form(new DownloadSettingsForm(
          {QStringLiteral("Base folder"),
           settings.localFolder(),
           QStringLiteral("The location where a subfolder will be created for each downloaded "
                          "project."),
           {}},
          settings.defaultFilter(), settings.defaultRemoteSubfolder(), context, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 5, 10, 5);
    layout->setSpacing(4);
    layout->setAlignment(Qt::AlignTop);
    // The folder button lies flat on the page, as on the per-project page.
    setStyleSheet(
        QStringLiteral("TextField QPushButton { background: transparent; border: none; }"));

    auto* title = new QLabel(QStringLiteral("Default download settings"), this);
    title->setStyleSheet(QStringLiteral("QLabel {background-color: none; font-size:18pt;}"));
    layout->addWidget(title);

    connect(m_form, &DownloadSettingsForm::chooseFolderRequested, this,
            &DownloadSettingsDetail::chooseFolder);
    connect(m_form, &DownloadSettingsForm::edited, this, &DownloadSettingsDetail::storeEdit);
    layout->addWidget(m_form);
}

TextField* DownloadSettingsDetail::localFolderField() const {
    return m_form->localFolderField();
}

TextField* DownloadSettingsDetail::filterField() const {
    return m_form->filterField();
}

TextField* DownloadSettingsDetail::remoteSubfolderField() const {
    return m_form->remoteSubfolderField();
}

QCheckBox* DownloadSettingsDetail::advancedBox() const {
    return m_form->advancedBox();
}

AdvancedSettingsGroup* DownloadSettingsDetail::advancedGroup() const {
    return m_form->advancedGroup();
}

// The picked folder goes through takeFolder rather than straight to the settings, so the field and
// the stored value change together.
void DownloadSettingsDetail::chooseFolder() {
    paneldialogs::selectFolder(m_dialogs, this, m_settings.localFolder(),
                               [this](const QString& folder) { m_form->takeFolder(folder); });
}

// Neither branch writes to the settings itself; both rely on the edited signal reaching storeEdit.
// A reset leaves the folder alone and shows no confirmation.
void DownloadSettingsDetail::saveSettings(bool reset) {
    if (reset)
        m_form->clearAdvanced();
    else
        m_form->save();
}

// The setting carries all three fields whatever the edit was, so the edit decides which are
// written. If the user types a pattern without saving and then picks a folder, only the folder is
// stored and the typed pattern stays unsaved in its field.
void DownloadSettingsDetail::storeEdit(const DownloadSetting& setting,
                                       DownloadSettingsForm::Edit edit) {
    switch (edit) {
        case DownloadSettingsForm::Edit::FolderChosen:
            m_settings.setLocalFolder(setting.localFolder());
            return;
        case DownloadSettingsForm::Edit::AdvancedCleared:
            m_settings.setDefaultFilter(setting.filter());
            m_settings.setDefaultRemoteSubfolder(setting.remoteSubfolder());
            return;
        case DownloadSettingsForm::Edit::Saved:
            m_settings.setLocalFolder(setting.localFolder());
            m_settings.setDefaultFilter(setting.filter());
            m_settings.setDefaultRemoteSubfolder(setting.remoteSubfolder());
            // Only an explicit save is confirmed; the other two edits are stored silently.
            paneldialogs::confirmSaved(m_dialogs, this);
            return;
    }
}
