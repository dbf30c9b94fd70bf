/*
 * Builds the left part of a list row and colours texts through a style sheet held by the list.
 * installStyle gives the list rules that select on a dynamic property named "tone"; setTone
 * translates a Tone into that property's value, and setStyleProperty makes the style look at the
 * widget again. The strings in toneName and in the rules must match exactly, or a text keeps its
 * default colour.
 */
#include "ui/listrow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>
#include <QVariant>

#include "ui/elidedlabel.h"

namespace listrow {

namespace {

// The rows show the list's own row colours through them.
const char* const kCommonRules = R"(
DownloadItem, DownloadItem QWidget, UploadItem, UploadItem QWidget { background: transparent; }
DownloadItem QLabel, UploadItem QLabel { font-size: 8pt; }
DownloadItem ElidedLabel, UploadItem ElidedLabel { font-size: 12pt; }
QLabel[tone="green"] { color: #86EFAC; }
QLabel[tone="orange"] { color: #FDBA74; }
QLabel[tone="grey"] { color: #E2E8F0; }
QLabel[tone="red"] { color: #F87171; }
)";

QString toneName(Tone tone) {
    switch (tone) {
        case Tone::Green:
            return QStringLiteral("green");
        case Tone::Orange:
            return QStringLiteral("orange");
        case Tone::Grey:
            return QStringLiteral("grey");
        case Tone::Red:
            return QStringLiteral("red");
        case Tone::Plain:
            break;
    }
    // Plain yields a null string, which matches no tone rule.
    return {};
}

}  // namespace

void installStyle(QWidget& list, const QString& rowRules) {
    // Appends, so a second call on the same list would repeat the rules. The row class's rules
    // come last and win over common ones of equal specificity.
    list.setStyleSheet(list.styleSheet() + QLatin1String(kCommonRules) + rowRules);
}

QString scoped(const char* sheet, const char* type, const char* scope) {
    // A plain text replacement: with the scope "UploadItem", "QPushButton:hover" becomes
    // "UploadItem QPushButton:hover". The sheet must not hold the type's name inside a longer
    // word, as that would be split too.
    return QString::fromUtf8(sheet).replace(
        QLatin1String(type), QLatin1String(scope) + QLatin1Char(' ') + QLatin1String(type));
}

QLabel* smallLabel(QWidget* parent, const QString& toolTip) {
    auto* label = new QLabel(parent);
    // Otherwise Qt would guess the format and could render a text that looks like markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setToolTip(toolTip);
    return label;
}

void setTone(QLabel& label, Tone tone) {
    setStyleProperty(label, "tone", toneName(tone));
}

void setStyleProperty(QWidget& widget, const char* name, const QString& value) {
    // An unset property reads as an empty string, so Plain on a fresh label ends here without a
    // restyle.
    if (widget.property(name).toString() == value)
        return;
    widget.setProperty(name, value);
    // A widget not yet styled picks the value up when it is; a styled one must be restyled.
    if (widget.testAttribute(Qt::WA_WState_Polished)) {
        // Qt does not re-evaluate property selectors when a dynamic property changes; removing and
        // reapplying the style forces it.
        widget.style()->unpolish(&widget);
        widget.style()->polish(&widget);
        widget.update();
    }
}

Heading addHeading(QWidget& row, QHBoxLayout& layout, const QString& statusToolTip) {
    auto* column = new QWidget(&row);
    column->setFixedWidth(80);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    // The small labels are children of the column, hence still descendants of the row, and the
    // rules for the row's labels reach them.
    const Heading heading{smallLabel(column), smallLabel(column, statusToolTip),
                          new ElidedLabel(&row, Qt::ElideMiddle)};
    columnLayout->addWidget(heading.id);
    columnLayout->addWidget(heading.status);
    layout.addWidget(column);
    layout.addWidget(heading.fileName, 1);
    return heading;
}

}  // namespace listrow
