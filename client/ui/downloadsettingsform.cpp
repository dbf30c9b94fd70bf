/*
 * Holds the folder, pattern and remote subfolder fields and turns user actions into edited
 * signals; it stores nothing itself. Every action that is to be stored first brings the fields up
 * to date and then goes through announce, which reads all three back.
 */
#include "ui/downloadsettingsform.h"

#include <QCheckBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/advancedsettingsgroup.h"

DownloadSettingsForm::DownloadSettingsForm(const FolderField& folder, const QString& filter,
                                           const QString& remoteSubfolder,
                                           const ResourceLookup* context, QWidget* parent)
    : QWidget(parent),
      m_localFolder(new TextField(folder.title, folder.value, folder.help, QStringLiteral("folder"),
                                  QString(), folder.onHelpLink, context, this)),
      m_advanced(new QCheckBox(QStringLiteral("Use Advanced Options"), this)),
      m_group(new AdvancedSettingsGroup(filter, remoteSubfolder, context, this)) {
    // Laid out as if its parts stood in the page's own layout.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    m_localFolder->layout()->setContentsMargins(0, 10, 0, 10);
    // With typing disabled, the folder changes only when the page answers chooseFolderRequested by
    // calling takeFolder.
    m_localFolder->enableTextInput(false);
    connect(m_localFolder, &TextField::open_folder_signal, this,
            &DownloadSettingsForm::chooseFolderRequested);
    layout->addWidget(m_localFolder);

    m_advanced->setStyleSheet(QStringLiteral("background: none;"));
    // The toggled signal also fires when code changes the box, so the group's visibility follows
    // the box in that case too.
    connect(m_advanced, &QCheckBox::toggled, this, &DownloadSettingsForm::onOptionClicked);
    layout->addWidget(m_advanced);

    connect(m_group->saveButton(), &QPushButton::clicked, this, &DownloadSettingsForm::save);
    layout->addWidget(m_group);
    // Matches the box, which starts unticked. Calling this directly clears and announces nothing,
    // so a pattern passed in stays in its hidden field.
    setGroupVisible(false);
}

TextField* DownloadSettingsForm::filterField() const {
    return m_group->filterField();
}

TextField* DownloadSettingsForm::remoteSubfolderField() const {
    return m_group->remoteSubfolderField();
}

void DownloadSettingsForm::setGroupVisible(bool visible) {
    m_group->setVisible(visible);
}

void DownloadSettingsForm::save() {
    announce(Edit::Saved);
}

// Both fields are emptied before the single announcement, so listeners never get a half-cleared
// setting from it.
void DownloadSettingsForm::clearAdvanced() {
    filterField()->setValue(QString());
    remoteSubfolderField()->setValue(QString());
    announce(Edit::AdvancedCleared);
}

// The field must be set first, because announce reads the folder back from it.
void DownloadSettingsForm::takeFolder(const QString& folder) {
    m_localFolder->setValue(folder);
    announce(Edit::FolderChosen);
}

void DownloadSettingsForm::announce(Edit edit) {
    emit edited(DownloadSetting(m_localFolder->value(), filterField()->value(),
                                remoteSubfolderField()->value()),
                edit);
}

// Ticking only reveals the group and stores nothing; unticking also discards the pattern and
// subfolder, so ticking again shows empty fields.
void DownloadSettingsForm::onOptionClicked(bool ticked) {
    setGroupVisible(ticked);
    if (!ticked)
        clearAdvanced();
}
