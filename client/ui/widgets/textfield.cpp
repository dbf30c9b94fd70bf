/*
 * Builds a captioned line edit, with an optional folder button and help text, around one stored
 * value. m_value holds the whole text and the line edit is only a view of it: typing writes to
 * m_value, while setValue, enableTextInput and a resize of the edit redraw the view through
 * showValue. Callers read m_value, so shortening the display never changes what they get.
 */
#include "ui/widgets/textfield.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/resources.h"

namespace {

// A null context or a missing resource gives an empty icon; other exceptions pass through to the
// constructor's caller.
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
    m_value = value;
    m_edit->setText(value);
    // textEdited fires for the user's typing but not for setText. With textChanged, the shortened
    // text set by showValue would overwrite m_value.
    connect(m_edit, &QLineEdit::textEdited, this, [this](const QString& text) { m_value = text; });
    m_edit->installEventFilter(this);
    row->addWidget(m_edit);
    // Without a folder text m_folderButton stays null, and so does what folderButton() returns.
    if (!folder.isEmpty()) {
        m_folderButton = new QPushButton;
        m_folderButton->setIcon(folderIcon(context));
        m_folderButton->setIconSize(QSize(kIconSize, kIconSize));
        m_folderButton->setStyleSheet(QString::fromLatin1(textField::kButton));
        connect(m_folderButton, &QPushButton::clicked, this, &TextField::onClick);
        row->addWidget(m_folderButton);
    }
    layout->addLayout(row);

    if (!help.isEmpty()) {
        m_help = new QLabel(help);
        m_help->setWordWrap(true);
        // It wraps at the width the field gets and asks for none of its own.
        m_help->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_help->setTextFormat(Qt::RichText);
        m_help->setStyleSheet(QStringLiteral("font-size: 9pt"));
        m_help->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        connect(m_help, &QLabel::linkActivated, this, [this](const QString& link) {
            if (m_helpCallback)
                m_helpCallback(link);
        });
        layout->addWidget(m_help);
    }
}

void TextField::enableTextInput(bool flag) {
    // Must come before showValue, which picks the whole or the shortened text by the edit's
    // enabled state.
    m_edit->setEnabled(flag);
    showValue();
}

QString TextField::value() const {
    return m_value;
}

void TextField::setValue(const QString& value) {
    m_value = value;
    showValue();
}

bool TextField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edit && event->type() == QEvent::Resize)
        showValue();
    return QFrame::eventFilter(watched, event);
}

void TextField::showValue() {
    if (m_edit->isEnabled()) {
        m_edit->setToolTip(QString());
        // setText moves the cursor to the end and clears the undo history, so a resize while the
        // user types must not repeat it.
        if (m_edit->text() != m_value)
            m_edit->setText(m_value);
        return;
    }
    // The room for text: the line edit less its padding (2 px, LINE_EDIT) and its own margins.
    const int room = m_edit->contentsRect().width() - 2 * (2 + 2) - 2;
    // A contents width of 200 leaves 200 - 8 - 2 = 190 pixels. Text that fits comes back
    // unchanged, and then needs no tool tip.
    const QString shown = m_edit->fontMetrics().elidedText(m_value, Qt::ElideMiddle, room);
    m_edit->setToolTip(shown == m_value ? QString() : m_value);
    m_edit->setText(shown);
    // setText leaves the cursor at the end; moving it back keeps the start of the text in view.
    m_edit->setCursorPosition(0);
}

void TextField::onClick() {
    emit open_folder_signal();
}
