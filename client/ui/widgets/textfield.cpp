/*
 * Lays out a caption, an edit line with an optional folder button, and an optional help text from
 * top to bottom. The constructor builds everything once, and the later methods only pass values to
 * and from the edit line. User actions leave in two ways: the folder button ends in a signal, a
 * help link in the callback given at construction.
 */
#include "ui/widgets/textfield.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/resources.h"

namespace {

// Gives a null icon both without a lookup and when the picture is missing, so a lost resource
// never keeps the field from being built.
QIcon folderIcon(const ResourceLookup* context) {
    if (!context)
        return {};
    try {
        return QIcon(context->getResource(QStringLiteral("icon/folder.png")));
    } catch (const ResourceNotFoundError&) {
        return {};  // a button without a picture still opens the folder chooser
    }
}

}  // namespace

TextField::TextField(const QString& caption, const QString& value, const QString& help,
                     const QString& folder, const QString& placeholder, HelpCallback helpCallback,
                     const ResourceLookup* context, QWidget* parent)
    : QFrame(parent), m_helpCallback(std::move(helpCallback)) {
    setStyleSheet(QStringLiteral("background: transparent;"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    // The tags make QLabel render the caption as rich text, and its text() returns them too.
    auto* captionLabel = new QLabel(QStringLiteral("<h3>%1</h3>").arg(caption));
    captionLabel->setStyleSheet(QStringLiteral("color: #eee"));
    layout->addWidget(captionLabel);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 5, 0, 0);
    row->setAlignment(Qt::AlignTop);
    row->setSpacing(3);
    m_edit = new QLineEdit;
    m_edit->setPlaceholderText(placeholder);
    m_edit->setStyleSheet(QString::fromLatin1(textField::kLineEdit));
    m_edit->setText(value);
    row->addWidget(m_edit);
    // Without a folder the button pointer stays null, so users of folderButton() must check it.
    // The same holds for helpLabel() without a help text.
    if (!folder.isEmpty()) {
        m_folderButton = new QPushButton;
        m_folderButton->setIcon(folderIcon(context));
        m_folderButton->setIconSize(QSize(kIconSize, kIconSize));
        m_folderButton->setStyleSheet(QString::fromLatin1(textField::kButton));
        connect(m_folderButton, &QPushButton::clicked, this, &TextField::onClick);
        row->addWidget(m_folderButton);
    }
    // The row's widgets were created without a parent. Joining the frame's layout makes them its
    // children, and the frame then deletes them.
    layout->addLayout(row);

    if (!help.isEmpty()) {
        m_help = new QLabel(help);
        m_help->setWordWrap(true);
        m_help->setTextFormat(Qt::RichText);
        m_help->setStyleSheet(QStringLiteral("font-size: 9pt"));
        // Links react to mouse and keyboard, but the text cannot be selected, as no selection flag
        // is set.
        m_help->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        // The callback is optional, and calling an empty std::function would throw, hence the test
        // inside. With this as context the connection ends with the field.
        connect(m_help, &QLabel::linkActivated, this, [this](const QString& link) {
            if (m_helpCallback)
                m_helpCallback(link);
        });
        layout->addWidget(m_help);
    }
}

void TextField::enableTextInput(bool flag) {
    m_edit->setEnabled(flag);
}

QString TextField::value() const {
    return m_edit->text();
}

void TextField::setValue(const QString& value) {
    m_edit->setText(value);
}

// Carries no path: the receiver has to know which folder is meant.
void TextField::onClick() {
    emit open_folder_signal();
}
