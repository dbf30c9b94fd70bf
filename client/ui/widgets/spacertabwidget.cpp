#include "ui/widgets/spacertabwidget.h"

#include <QTabBar>
#include <algorithm>

namespace {

class SpacerTabBar final : public QTabBar {
  public:
    using QTabBar::QTabBar;

    // As wide as the tab widget: each of its resizes then resizes the bar, which lays its
    // tabs out again, and the spacer follows the new width.
    QSize sizeHint() const override {
        QSize hint = QTabBar::sizeHint();
        if (parentWidget() != nullptr)
            hint.setWidth(std::max(hint.width(), parentWidget()->width()));
        return hint;
    }

  protected:
    // The bar lays its tabs out from these hints each time its font, style, tabs or size
    // change, so the spacer follows them all without being told.
    QSize tabSizeHint(int index) const override {
        QSize hint = QTabBar::tabSizeHint(index);
        if (isTabEnabled(index) || parentWidget() == nullptr)
            return hint;
        int others = 0;
        for (int i = 0; i < count(); ++i) {
            if (i != index)
                others += QTabBar::tabSizeHint(i).width();
        }
        hint.setWidth(std::clamp(parentWidget()->width() - others, 0, hint.width()));
        return hint;
    }
};

}  // namespace

SpacerTabWidget::SpacerTabWidget(QWidget* parent) : QTabWidget(parent) {
    auto* bar = new SpacerTabBar(this);
    // As QTabWidget sets up its own bar: the pane draws the line under the tabs.
    bar->setObjectName(QStringLiteral("qt_tabwidget_tabbar"));
    bar->setDrawBase(false);
    // The bar spans the whole widget: room the tabs do not ask for stays empty rather than
    // widening them.
    bar->setExpanding(false);
    setTabBar(bar);
}
