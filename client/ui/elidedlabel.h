#pragma once

#include <QLabel>

// A one-line label that shortens its text with "…" (at the end, or in the middle) when the text
// is wider than the label; text() keeps the whole text. It takes the width it is given and never
// asks for more, so a long text never widens the layout it stands in.
class ElidedLabel final : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ElidedLabel)

  public:
    explicit ElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideRight);

    // The text as drawn at the label's width.
    QString shownText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Qt::TextElideMode m_mode;
};
