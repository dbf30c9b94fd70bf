#include <gtest/gtest.h>

#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include "ui/widgets/spacertabwidget.h"

namespace {

// Tabs as the dashboard has them: two on the left, the spacer, one on the right.
class SpacerTabs : public ::testing::Test {
  protected:
    void build(int spacerWidth, int width) {
        m_tabs.addTab(new QWidget, QStringLiteral("Downloads"));
        m_tabs.addTab(new QWidget, QStringLiteral("Uploads"));
        m_tabs.addTab(new QWidget, QStringLiteral("ES"));
        m_tabs.setTabEnabled(2, false);
        m_tabs.addTab(new QWidget, QStringLiteral("Help"));
        m_tabs.setStyleSheet(QStringLiteral("QTabBar::tab:disabled {width: %1px;}"
                                            "QTabBar::tab {min-width: 120px; padding: 3px;}")
                                 .arg(spacerWidth));
        m_tabs.resize(width, 200);
        m_tabs.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_tabs));
    }
    QTabBar& bar() const { return *m_tabs.tabBar(); }
    // Every tab inside the bar, the bar inside the widget, and no scroll arrows.
    void expectAllTabsInView() const {
        QCoreApplication::sendPostedEvents();
        EXPECT_LE(bar().geometry().right(), m_tabs.rect().right());
        for (int i = 0; i < bar().count(); ++i)
            EXPECT_TRUE(bar().rect().contains(bar().tabRect(i))) << i;
        for (const QToolButton* arrow : bar().findChildren<QToolButton*>())
            EXPECT_FALSE(arrow->isVisible());
    }

    SpacerTabWidget m_tabs;
};

TEST_F(SpacerTabs, TheSpacerTakesItsWidthWhenThereIsRoom) {
    build(300, 1200);
    EXPECT_GE(bar().tabRect(2).width(), 300);
    EXPECT_LT(bar().tabRect(2).width(), 320);  // its padding and border only
    expectAllTabsInView();
    EXPECT_EQ(bar().tabRect(3).left(), bar().tabRect(2).right() + 1);
}

TEST_F(SpacerTabs, TheSpacerGivesWayToTheOtherTabs) {
    build(622, 500);
    expectAllTabsInView();
    EXPECT_EQ(bar().tabRect(3).right(), m_tabs.width() - 1);  // "Help" ends the bar

    // Room again: the spacer takes its width back.
    m_tabs.resize(1400, 200);
    QCoreApplication::sendPostedEvents();
    EXPECT_GE(bar().tabRect(2).width(), 622);
    expectAllTabsInView();
}

TEST_F(SpacerTabs, AFontThatGrowsAfterTheWindowIsShownKeepsEveryTabInView) {
    build(480, 884);
    expectAllTabsInView();
    QFont large = bar().font();
    large.setPixelSize(32);
    m_tabs.tabBar()->setFont(large);
    expectAllTabsInView();
    EXPECT_LT(bar().tabRect(2).width(), 480);
}

}  // namespace
