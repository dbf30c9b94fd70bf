/*
 * Puts two styled, still empty panes into a horizontal splitter and adds that to this layout. The
 * splitter becomes the panes' parent, and gets its own parent once the layout is installed on a
 * widget.
 */
#include "ui/widgets/tcontainertab.h"

#include <QFrame>
#include <QSplitter>

#include "ui/widgets/style.h"

TContainerTab::TContainerTab() {
    setContentsMargins(0, 5, 0, 0);
    const QString pane = QStringLiteral("background-color: rgba(0, 0, 20, 80);border-radius: 5px;");

    progressView = new QFrame;
    progressView->setMinimumWidth(500);
    progressView->setStyleSheet(pane);
    infoView = new QFrame;
    infoView->setMinimumWidth(350);
    infoView->setStyleSheet(pane);

    spliter = new QSplitter(Qt::Horizontal);
    spliter->setHandleWidth(3);
    spliter->setChildrenCollapsible(false);
    spliter->setStyleSheet(QString::fromLatin1(style::kSplitter));
    spliter->addWidget(progressView);
    spliter->addWidget(infoView);
    addWidget(spliter);
}
