#pragma once

#include <QHBoxLayout>

class QFrame;
class QSplitter;

// Two framed panes side by side with a splitter between them. Whoever uses it sets a layout
// on each pane (the Help tab: the help panel on the left, the update panel on the right).
class TContainerTab final : public QHBoxLayout {
    Q_OBJECT

  public:
    TContainerTab();

    QFrame* progressView;
    QFrame* infoView;
    QSplitter* spliter;
};
