#pragma once

#include <QLabel>

class Desktop;

// A label that opens its target address in the default browser when pressed. The dashboard
// shows the account's safe with the refill page as target.
class Tsafelabel final : public QLabel {
    Q_OBJECT

  public:
    // desktop: the browser that a press asks.
    explicit Tsafelabel(Desktop& desktop, const QString& text = {}, const QString& address = {},
                        const QString& toolTip = {}, QWidget* parent = nullptr);

    using QLabel::setText;
    // Rich text is allowed.
    void setText(const QString& text, const QString& address);
    QString address() const { return m_address; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    Desktop& m_desktop;
    QString m_address;
};
