/*
 * Keeps a target address beside the label's text and hands it to the desktop on a press.
 */
#include "ui/widgets/tsafelabel.h"

#include "ui/widgets/desktop.h"
#include "ui/widgets/style.h"

Tsafelabel::Tsafelabel(Desktop& desktop, const QString& text, const QString& address,
                       const QString& toolTip, QWidget* parent)
    : QLabel(parent), m_desktop(desktop), m_address(address) {
    QLabel::setText(text);
    // The style sheet selects the label by this name, so the two must change together.
    setObjectName(QStringLiteral("tlabel"));
    setStyleSheet(QString::fromLatin1(style::kTlabel));
    setToolTip(toolTip);
    setCursor(Qt::PointingHandCursor);
}

void Tsafelabel::setText(const QString& text, const QString& address) {
    QLabel::setText(text);
    m_address = address;
}

void Tsafelabel::mousePressEvent(QMouseEvent* event) {
    QLabel::mousePressEvent(event);
    // Passed on as it is, even when empty: the desktop decides whether to open it.
    m_desktop.openWebPage(m_address);
}
