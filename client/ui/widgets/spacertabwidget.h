#pragma once

#include <QTabWidget>

// A tab widget whose disabled tab is a spacer between the tabs on its left and on its right.
// The spacer asks for the width its stylesheet gives it, but gives way when the other tabs
// would otherwise be pushed out of the bar, behind scroll arrows: with a larger font, or
// wider tabs on one system, every tab stays in view.
class SpacerTabWidget final : public QTabWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SpacerTabWidget)

  public:
    explicit SpacerTabWidget(QWidget* parent = nullptr);
};
