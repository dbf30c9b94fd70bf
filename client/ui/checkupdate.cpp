#include "ui/checkupdate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include "ui/widgets/style.h"

CheckUpdate::CheckUpdate()
    : m_lblCheckUpdate(new QLabel(QStringLiteral("<h3>Check update</h3>"))),
      m_lblVersion(new QLabel),
      m_upToDateWidget(new QWidget),
      m_lblChangeLog(new QLabel(QStringLiteral("<h3>Change log</h3>"))),
      m_log(new QLabel),
      m_btnUpdate(new QPushButton(QStringLiteral("UPDATE"))) {
    setContentsMargins(6, 6, 6, 6);

    m_lblCheckUpdate->setStyleSheet(
        QStringLiteral("background-color: transparent; padding-top: 20px;"));
    m_lblVersion->setWordWrap(true);
    m_lblVersion->setStyleSheet(QStringLiteral("background-color: transparent;"));
    addWidget(m_lblCheckUpdate, 0, Qt::AlignTop);
    addWidget(m_lblVersion, 0, Qt::AlignTop);

    m_upToDateWidget->setObjectName(QStringLiteral("up_to_date_widget"));
    m_upToDateWidget->setStyleSheet(
        QStringLiteral("QWidget#up_to_date_widget { background-color: transparent; }"));
    auto* group = new QVBoxLayout(m_upToDateWidget);
    group->setContentsMargins(0, 0, 0, 0);
    m_lblChangeLog->setStyleSheet(
        QStringLiteral("background-color: transparent; padding-top: 25px;"));
    group->addWidget(m_lblChangeLog);

    // A long change log scrolls instead of pushing the button out of the pane.
    m_log->setWordWrap(true);
    m_log->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_log->setStyleSheet(QStringLiteral("background-color: transparent; padding: 12px;"));
    auto* scroll = new QScrollArea;
    scroll->setWidget(m_log);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("background-color: transparent;"));
    group->addWidget(scroll, 1);

    m_btnUpdate->setStyleSheet(QString::fromLatin1(style::kButton));
    // 120 wide, or wider where the system's font needs more room for the text.
    m_btnUpdate->setMinimumWidth(120);
    m_btnUpdate->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(m_btnUpdate);
    group->addLayout(row);
    // The group takes the rest of the pane, so the button stands at its bottom right.
    addWidget(m_upToDateWidget, 1);
    // Without the group, the room below the version line stays empty.
    addStretch(0);

    connect(m_btnUpdate, &QPushButton::clicked, this, &CheckUpdate::onUpdate);
}

void CheckUpdate::onUpdate() {
    emit update_now();
}
