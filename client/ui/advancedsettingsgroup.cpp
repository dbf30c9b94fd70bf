/*
 * Builds a column of two text fields with a Save button centred below them. It connects no signals
 * and stores no settings: whoever creates the group reads the fields and listens to the button
 * through the accessors.
 */
#include "ui/advancedsettingsgroup.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/widgets/style.h"
#include "ui/widgets/textfield.h"

// The fields and the button get this widget as parent in the initialiser list, so Qt deletes them
// with it.
AdvancedSettingsGroup::AdvancedSettingsGroup(const QString& filter, const QString& remoteSubfolder,
                                             const ResourceLookup* context, QWidget* parent)
    : QWidget(parent),
      m_filter(new TextField(
          QStringLiteral("Download pattern"), filter,
          QStringLiteral("Only the files matching this pattern will be downloaded. A star \"*\" "
                         "matches all characters."),
          QString(), QStringLiteral("*.PNG for instance"), {}, context, this)),
      m_remoteSubfolder(new TextField(
          QStringLiteral("Remote subfolder"), remoteSubfolder,
          QStringLiteral("Only consider the files inside this subfolder for download (separated "
                         "with forward slash \"/\")"),
          QString(), QStringLiteral("Images/Take_001 for instance"), {}, context, this)),
      m_save(new QPushButton(QStringLiteral("Save"), this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // With 10 pixels below the first field, 4 of layout spacing and 10 above the second, their
    // contents stand 24 pixels apart.
    m_filter->layout()->setContentsMargins(0, 10, 0, 10);
    m_remoteSubfolder->layout()->setContentsMargins(0, 10, 0, 10);
    layout->addWidget(m_filter);
    layout->addWidget(m_remoteSubfolder);

    m_save->setStyleSheet(style::kButton);
    m_save->setFixedWidth(130);
    auto* saveRow = new QHBoxLayout;
    saveRow->setContentsMargins(4, 4, 4, 8);
    saveRow->setSpacing(8);
    // Equal stretches on both sides keep the fixed-width button in the middle at any width.
    saveRow->addStretch();
    saveRow->addWidget(m_save);
    saveRow->addStretch();
    layout->addLayout(saveRow);
}
