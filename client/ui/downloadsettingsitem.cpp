/*
 * Builds one row from a checkbox and a right-aligned label, and writes each change of the checkbox
 * straight to the settings. The settings are read once, in the constructor, so a later change made
 * to them elsewhere does not move the box.
 */
#include "ui/downloadsettingsitem.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>

#include "downloads/downloadsettings.h"
#include "ui/elidedlabel.h"

DownloadSettingsItem::DownloadSettingsItem(DownloadSettings& settings, QWidget* parent)
    : QWidget(parent),
      m_settings(settings),
      m_autoDownload(new QCheckBox(QStringLiteral("Auto-start downloading new projects"), this)),
      m_adjust(new ElidedLabel(this)) {
    // Where the row is narrow, the label gives way with "…" instead of covering the checkbox.
    m_adjust->setText(QStringLiteral("Adjust default settings \u203A   "));
    setAttribute(Qt::WA_TranslucentBackground);
    // "none" on the checkbox: a transparent background would cost it its box.
    setStyleSheet(
        QStringLiteral("DownloadSettingsItem, QLabel { background: transparent; }"
                       " QCheckBox { background: none; }"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Set before the signal is connected below, so that showing the stored value does not write it
    // back.
    m_autoDownload->setChecked(m_settings.autoDownloadNewProject());
    m_adjust->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(m_autoDownload);
    // The stretch of 1 hands the spare width to the label, which keeps its text at the right edge.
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
