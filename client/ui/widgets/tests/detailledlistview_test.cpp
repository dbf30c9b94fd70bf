/*
 * Drives a DetailledListView with labels as rows and checks insertion order, row height, the
 * selection callback and removal. The fixture appends each widget the callback receives to
 * `selections`, and rows are recognised by their object names. Tests that click show the view and
 * wait for its exposure first, since a click is aimed at the row's laid-out position.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include "ui/widgets/detailledlistview.h"

namespace {

struct ListFixture : ::testing::Test {
    QList<QWidget*> selections;
    QLabel* detail = new QLabel(QStringLiteral("detail"));
    // Declared last, so it is built after the pane it takes over and destroyed before the list its
    // callback writes to.
    DetailledListView view{detail, [this](QWidget* w) { selections.append(w); }};

    QLabel* addRow(int row, const QString& name) {
        auto* label = new QLabel(name);
        // The object name is what names() reads back to tell the rows apart.
        label->setObjectName(name);
        view.setListWidget(row, label);
        return label;
    }
    QStringList names() const {
        QStringList out;
        for (int i = 0; i < view.listCount(); ++i)
            out << view.listWidget(i)->objectName();
        return out;
    }
    void clickRow(int row) {
        QListWidget* list = view.list();
        // The rectangle is in viewport coordinates, so the click has to go to the viewport and not
        // to the list itself.
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }
};

TEST_F(ListFixture, RowsAreInsertedAtTheGivenPosition) {
    struct Step {
        int row;
        const char* name;
        QStringList expected;
    };
    // Each step builds on the rows left by the one before: "second" at 1 pushes "first" to 2, and
    // "last" at 4, equal to the count by then, is appended.
    const Step steps[] = {
        {0, "settings", {"settings"}},
        {1, "first", {"settings", "first"}},
        {1, "second", {"settings", "second", "first"}},
        {0, "top", {"top", "settings", "second", "first"}},
        {4, "last", {"top", "settings", "second", "first", "last"}},
    };
    for (const Step& step : steps) {
        addRow(step.row, QString::fromLatin1(step.name));
        EXPECT_EQ(names(), step.expected) << step.name;
    }
    EXPECT_EQ(view.listCount(), 5);
    // Five rows are numbered 0 to 4, so 5 is the first row that does not exist.
    EXPECT_EQ(view.listWidget(5), nullptr);
}

TEST_F(ListFixture, RowIsAsTallAsItsWidget) {
    QLabel* label = addRow(0, QStringLiteral("tall"));
    label->setMinimumHeight(77);
    auto* big = new QLabel(QStringLiteral("big"));
    // Set before the insertion, because setListWidget takes the size hint at that moment.
    big->setMinimumHeight(90);
    view.setListWidget(1, big);
    EXPECT_EQ(view.list()->item(1)->sizeHint(), big->sizeHint());
    EXPECT_GE(view.list()->item(1)->sizeHint().height(), 90);
}

TEST_F(ListFixture, ClickingARowHandsItsWidgetToTheCallback) {
    view.resize(900, 400);
    view.show();
    addRow(0, QStringLiteral("a"));
    QLabel* b = addRow(1, QStringLiteral("b"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    clickRow(1);
    ASSERT_FALSE(selections.isEmpty());
    EXPECT_EQ(selections.last(), b);
    EXPECT_EQ(view.detailArea()->widget(), detail);
}

TEST_F(ListFixture, RemovingTheCurrentRowLeavesNoneCurrentOrSelected) {
    view.resize(900, 400);
    view.show();
    addRow(0, QStringLiteral("a"));
    // A guarded pointer turns null when the label is deleted, which the last check relies on.
    QPointer<QLabel> b = addRow(1, QStringLiteral("b"));
    addRow(2, QStringLiteral("c"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    clickRow(1);
    ASSERT_EQ(selections.last(), b.data());

    view.removeListWidget(1);
    EXPECT_EQ(names(), (QStringList{"a", "c"}));
    EXPECT_EQ(view.list()->currentItem(), nullptr);
    EXPECT_TRUE(view.list()->selectedItems().isEmpty());
    ASSERT_FALSE(selections.isEmpty());
    EXPECT_EQ(selections.last(), nullptr);

    // The row's widget goes with it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // removeListWidget only schedules the deletion; the deferred events had to be delivered by
    // hand for it to show here.
    EXPECT_TRUE(b.isNull());
}

TEST_F(ListFixture, RemovingAnotherRowKeepsTheSelection) {
    view.resize(900, 400);
    view.show();
    addRow(0, QStringLiteral("a"));
    QLabel* b = addRow(1, QStringLiteral("b"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    clickRow(1);
    view.removeListWidget(0);
    EXPECT_EQ(names(), (QStringList{"b"}));
    // The widget "b" has moved from row 1 to row 0 and must still be current there.
    ASSERT_NE(view.list()->currentItem(), nullptr);
    EXPECT_EQ(view.listWidget(view.list()->currentRow()), b);
    EXPECT_EQ(selections.last(), b);
    view.removeListWidget(7);  // no such row: nothing happens
    EXPECT_EQ(view.listCount(), 1);
}

}  // namespace
