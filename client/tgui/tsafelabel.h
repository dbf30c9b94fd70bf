/*
 * Shows a text and keeps an address beside it, which is stored but not displayed.
 */
#pragma once
// Stand-in until the widget kit lands.
#include <QLabel>
class Tsafelabel : public QLabel {
  public:
    explicit Tsafelabel(const QString& text = {}, const QString& address = {},
                        const QString& toolTip = {}, QWidget* parent = nullptr)
        : QLabel(text, parent), m_address(address) {
        setObjectName(QStringLiteral("tlabel"));
        setToolTip(toolTip);
    }
    // Hides QLabel::setText for callers of this type, so a new text comes with its address.
    void setText(const QString& text, const QString& address) {
        QLabel::setText(text);
        m_address = address;
    }
    QString address() const { return m_address; }

  private:
    QString m_address;
};
