/*
 * Lays out a list of row widgets beside a scrollable detail pane, with a movable splitter between
 * them. A change of selection reaches the callback as the selected row's widget, or null when
 * there is none. The list's share of the width is remembered as a fraction when the user drags the
 * handle and applied again on later resizes, so both sides grow in proportion.
 */
#include "ui/widgets/detailledlistview.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QListWidget>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

#include "ui/widgets/style.h"

DetailledListView::DetailledListView(QWidget* detailPane, SelectionCallback onSelection,
                                     QWidget* parent)
    : QWidget(parent), m_onSelection(std::move(onSelection)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 5, 0, 0);

    m_list = new QListWidget;
    m_list->setSpacing(3);
    m_list->setStyleSheet(QString::fromLatin1(style::kListWidget));
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);

    auto* listFrame = new QFrame;
    listFrame->setMinimumWidth(500);
    listFrame->setStyleSheet(
        QStringLiteral("background-color: rgba(0, 0, 20, 80); border-radius: 5px;"));
    auto* frameLayout = new QVBoxLayout(listFrame);
    frameLayout->setContentsMargins(4, 4, 4, 4);
    frameLayout->addWidget(m_list);

    m_scroll = new QScrollArea;
    m_scroll->setMinimumWidth(350);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Maximum);
    m_scroll->setStyleSheet(QStringLiteral("background-color: transparent;"));
    m_scroll->setWidget(detailPane);

    m_splitter = new QSplitter(Qt::Horizontal);
    m_splitter->setHandleWidth(3);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setStyleSheet(QString::fromLatin1(style::kSplitter));
    m_splitter->addWidget(listFrame);
    m_splitter->addWidget(m_scroll);
    layout->addWidget(m_splitter);

    connect(m_list, &QListWidget::itemSelectionChanged, this, &DetailledListView::selectionChanged);
    // setSizes does not emit this signal, so resizing the window leaves the remembered share as it
    // is, even where a minimum width forces other sizes.
    connect(m_splitter, &QSplitter::splitterMoved, this, &DetailledListView::rememberListShare);
}

// Sizes of 600 and 400 give a share of 0.6. When the total is 0 the former share is kept, which
// also avoids dividing by zero.
void DetailledListView::rememberListShare() {
    const QList<int> sizes = m_splitter->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    if (total > 0)
        m_listShare = double(sizes.value(0)) / total;
}

void DetailledListView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);  // the layout has resized the splitter already
    if (!m_listShare) {
        rememberListShare();
        return;
    }
    const QList<int> sizes = m_splitter->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    // With a share of 0.6 and a total of 1500 the list gets 900 and the detail pane the remaining
    // 600; subtracting keeps rounding from changing the total.
    const int list = qRound(total * *m_listShare);
    m_splitter->setSizes({list, total - list});  // each side's minimum width still holds
}

int DetailledListView::listCount() const {
    return m_list->count();
}

QWidget* DetailledListView::listWidget(int row) const {
    QListWidgetItem* item = m_list->item(row);
    return item ? m_list->itemWidget(item) : nullptr;
}

void DetailledListView::setListWidget(int row, QWidget* widget) {
    auto* item = new QListWidgetItem;
    // The hint is read once, so a widget that later needs another size does not resize its row.
    // The item has to be in the list before it can carry a widget.
    item->setSizeHint(widget->sizeHint());
    m_list->insertItem(row, item);
    m_list->setItemWidget(item, widget);
}

void DetailledListView::removeListWidget(int row) {
    QListWidgetItem* item = m_list->item(row);
    if (!item)
        return;
    if (m_list->currentItem() == item) {
        // Without this Qt would make the next row current and select it.
        m_list->setCurrentItem(nullptr);
        m_list->clearSelection();
    }
    // Read before takeItem, since the list finds the widget through the item's place in it.
    // takeItem hands the item to the caller, hence the delete.
    QWidget* widget = m_list->itemWidget(item);
    delete m_list->takeItem(row);
    if (widget) {
        // Later: the removal may come from a slot of the row widget itself.
        widget->hide();
        widget->deleteLater();
    }
}

void DetailledListView::selectionChanged() {
    if (!m_onSelection)
        return;
    QListWidgetItem* current = m_list->currentItem();
    // The current item can be unselected, for instance after the selection was cleared, and then
    // counts as no selection.
    m_onSelection(current && current->isSelected() ? m_list->itemWidget(current) : nullptr);
}
