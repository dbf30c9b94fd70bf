/*
 * Splits a tab page into two styled frames side by side, with a horizontal splitter whose handle
 * the user can drag. Callers fill the frames through the two accessors.
 */
#pragma once
// Stand-in until the widget kit lands.
#include <QFrame>
#include <QHBoxLayout>
#include <QSplitter>
class TContainerTab : public QHBoxLayout {
  public:
    TContainerTab() {
        setContentsMargins(0, 5, 0, 0);
        m_progressView = new QFrame;
        m_progressView->setMinimumWidth(500);
        m_infoView = new QFrame;
        m_infoView->setMinimumWidth(350);
        for (QFrame* f : {m_progressView, m_infoView})
            f->setStyleSheet("background-color: rgba(0, 0, 20, 80);border-radius: 5px;");
        auto* spliter = new QSplitter(Qt::Horizontal);
        spliter->addWidget(m_progressView);
        spliter->addWidget(m_infoView);
        // The splitter is the parent of both frames, so they live exactly as long as it does.
        addWidget(spliter);
    }
    QFrame* progressView() const { return m_progressView; }
    QFrame* infoView() const { return m_infoView; }

  private:
    QFrame* m_progressView;
    QFrame* m_infoView;
};
