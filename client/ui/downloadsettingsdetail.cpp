#include "ui/downloadsettingsdetail.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "downloads/downloadsettings.h"
#include "ui/advancedsettingsgroup.h"
#include "ui/widgets/textfield.h"

DownloadSettingsDetail::DownloadSettingsDetail(DownloadSettings& settings,
                                               const ResourceLookup* context, PanelDialogs dialogs,
                                               QWidget* parent)
    : QWidget(parent),
      m_settings(settings),
      m_dialogs(std::move(dialogs)),
      m_localFolder(new TextField(
          QStringLiteral("Base folder"), settings.localFolder(),
          QStringLiteral("The location where a subfolder will be created for each downloaded "
                         "project."),
          QStringLiteral("folder"), QString(), {}, context, this)),
      m_advanced(new QCheckBox(QStringLiteral("Use Advanced Options"), this)),
      m_group(new AdvancedSettingsGroup(settings.defaultFilter(), settings.defaultRemoteSubfolder(),
                                        context, this)) {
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

    m_localFolder->layout()->setContentsMargins(0, 10, 0, 10);
    m_localFolder->enableTextInput(false);
    layout->addWidget(m_localFolder);
    connect(m_localFolder, &TextField::open_folder_signal, this,
            &DownloadSettingsDetail::chooseFolder);

    m_advanced->setStyleSheet(QStringLiteral("background: none;"));
    layout->addWidget(m_advanced);
    connect(m_advanced, &QCheckBox::toggled, this, &DownloadSettingsDetail::onOptionClicked);

    layout->addWidget(m_group);
    connect(m_group->saveButton(), &QPushButton::clicked, this, [this] { saveSettings(); });
    setGroupVisible(false);
}

TextField* DownloadSettingsDetail::filterField() const {
    return m_group->filterField();
}

TextField* DownloadSettingsDetail::remoteSubfolderField() const {
    return m_group->remoteSubfolderField();
}

void DownloadSettingsDetail::chooseFolder() {
    const QString folder = m_dialogs.selectFolder(this, m_settings.localFolder());
    if (folder.isEmpty())
        return;
    m_localFolder->setValue(folder);
    m_settings.setLocalFolder(folder);
}

void DownloadSettingsDetail::saveSettings(bool reset) {
    if (reset) {
        filterField()->setValue(QString());
        remoteSubfolderField()->setValue(QString());
        m_settings.setDefaultFilter(QString());
        m_settings.setDefaultRemoteSubfolder(QString());
        return;
    }
    m_settings.setLocalFolder(m_localFolder->value());
    m_settings.setDefaultFilter(filterField()->value());
    m_settings.setDefaultRemoteSubfolder(remoteSubfolderField()->value());
    m_dialogs.confirmSaved(this);
}

void DownloadSettingsDetail::onOptionClicked(bool ticked) {
    setGroupVisible(ticked);
    if (!ticked)
        saveSettings(true);
}

void DownloadSettingsDetail::setGroupVisible(bool visible) {
    m_group->setVisible(visible);
}
