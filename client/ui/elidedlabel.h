#pragma once

#include <QLabel>

// A one-line label that ends its text with "…" when the text is wider than the label; text()
// keeps the whole text.
class ElidedLabel final : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ElidedLabel)

  public:
    explicit ElidedLabel(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};
