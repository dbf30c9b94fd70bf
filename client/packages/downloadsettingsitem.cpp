/*
 * Shows a check box for automatic downloads with a right-aligned label beside it. The box starts
 * from the stored setting and writes each later change straight back.
 */
#include "packages/downloadsettingsitem.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>

#include "controllers/downloadsettings.h"

DownloadSettingsItem::DownloadSettingsItem(DownloadSettings& settings, QWidget* parent)
    : QWidget(parent),
      m_settings(settings),
      m_autoDownload(new QCheckBox(QStringLiteral("Auto-start downloading new projects"), this)),
      m_adjust(new QLabel(QStringLiteral("Adjust default settings \u203A   "), this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("background: transparent;"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Set before the signal is connected, so that loading the stored value does not write it back.
    m_autoDownload->setChecked(m_settings.autoDownloadNewProject());
    m_adjust->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // With Ignored the label's text adds nothing to the layout's minimum width, which sizeHint
    // returns as the row's width; the stretch factor then gives the label whatever room is left.
    m_adjust->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(m_autoDownload);
    layout->addWidget(m_adjust, 1);
    connect(m_autoDownload, &QCheckBox::stateChanged, this,
            &DownloadSettingsItem::autoDownloadChecked);
}

QSize DownloadSettingsItem::sizeHint() const {
    return {minimumSizeHint().width(), QWidget::sizeHint().height()};
}

void DownloadSettingsItem::autoDownloadChecked(int state) {
    m_settings.setAutoDownloadNewProject(state != Qt::Unchecked);
}
