/*
 * Runs real Qt dialogs through SystemDialogs with simulated input and checks when, and whether,
 * the callbacks run. A test opens a dialog, finds it with shownDialog, acts on it and then lets
 * the event loop turn, because a message box queues its answer. The callbacks write to locals by
 * reference, so a dialog has to be finished or destroyed before those locals go.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

#include "ui/widgets/dialogs.h"

namespace {

// The dialogs hand out no pointer, so the application's top-level widgets are searched. The
// visibility test passes over a dialog that is closed but not yet deleted. The first match wins,
// so a test should have one dialog of a type open at a time.
template <typename T>
T* shownDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<T*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Yes is the default and No, the only button with a "no" role, becomes Qt's escape button, so
// Return and Escape give different answers.
const MessageBoxRequest kQuestion{QMessageBox::Question, QStringLiteral("New update available"),
                                  QStringLiteral("Install it?"), QMessageBox::Yes | QMessageBox::No,
                                  QMessageBox::Yes};

// The box is shown and ask() has returned: the caller's event loop runs on, and the answer comes
// from it once the user has acted.
TEST(SystemDialogs, AskReturnsAtOnceAndTheAnswerComesLater) {
    SystemDialogs dialogs;
    QWidget window;
    window.show();
    std::optional<QMessageBox::StandardButton> answer;
    dialogs.ask(&window, kQuestion, [&](QMessageBox::StandardButton button) { answer = button; });

    QMessageBox* box = shownDialog<QMessageBox>();
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(answer.has_value());
    EXPECT_EQ(box->parentWidget(), &window);
    EXPECT_TRUE(box->isModal());
    EXPECT_EQ(box->icon(), QMessageBox::Question);
    EXPECT_EQ(box->windowTitle(), "New update available");
    EXPECT_EQ(box->text(), "Install it?");
    EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
    // kQuestion leaves the style sheet at its default, so this shows that the default reaches the
    // box.
    EXPECT_EQ(box->styleSheet(), "QLabel{ color: black}");

    // The box deletes itself after answering; a guarded pointer can be asked about that without
    // touching freed memory.
    QPointer<QMessageBox> watched(box);
    QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
    // The click closes the box but only queues the answer, so the loop must run before there is
    // one to check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_EQ(*answer, QMessageBox::No);
    EXPECT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }, 5000)) << "the box is freed";
}

// Every way of closing the box gives an answer: Return the default button, Escape and the title
// bar's close the escape button.
TEST(SystemDialogs, EveryWayOfClosingAnswers) {
    struct Case {
        const char* name;
        QMessageBox::StandardButtons buttons;
        std::function<void(QMessageBox*)> close;
        QMessageBox::StandardButton expected;
    };
    // With Yes and No, closing gives No, the escape button. A lone OK button serves as the escape
    // button itself, so closing that box answers Ok.
    const Case cases[] = {
        {"Return", QMessageBox::Yes | QMessageBox::No,
         [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); }, QMessageBox::Yes},
        {"Escape", QMessageBox::Yes | QMessageBox::No,
         [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }, QMessageBox::No},
        {"close", QMessageBox::Yes | QMessageBox::No, [](QMessageBox* box) { box->close(); },
         QMessageBox::No},
        {"close of a box with OK", QMessageBox::Ok, [](QMessageBox* box) { box->close(); },
         QMessageBox::Ok},
    };
    SystemDialogs dialogs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageBoxRequest request = kQuestion;
        request.buttons = c.buttons;
        // The default has to be one of the buttons offered, and the last case has no Yes.
        request.defaultButton =
            c.buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        std::optional<QMessageBox::StandardButton> answer;
        dialogs.ask(nullptr, request, [&](QMessageBox::StandardButton button) { answer = button; });
        QMessageBox* box = shownDialog<QMessageBox>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
        c.close(box);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
        EXPECT_EQ(*answer, c.expected);
        // Waits until no box is visible, so that the next round's search can find only its own.
        ASSERT_TRUE(QTest::qWaitFor([] { return shownDialog<QMessageBox>() == nullptr; }, 5000));
    }
}

// A window that goes away with its box open takes the box along, and nobody is answered.
TEST(SystemDialogs, NoAnswerAfterTheParentHasGone) {
    SystemDialogs dialogs;
    auto window = std::make_unique<QWidget>();
    window->show();
    bool answered = false;
    dialogs.ask(window.get(), kQuestion, [&](QMessageBox::StandardButton) { answered = true; });
    QPointer<QMessageBox> box(shownDialog<QMessageBox>());
    ASSERT_FALSE(box.isNull());
    // The click closes the box and leaves its answer in the event queue, the moment at which
    // losing the parent matters.
    QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    window.reset();  // before the answer has come through the event loop
    // Gives the loop time to deliver an answer that was wrongly kept. Destroying the window
    // deletes its child box, and Qt drops calls queued for a deleted object.
    QTest::qWait(50);
    EXPECT_FALSE(answered);
    EXPECT_TRUE(box.isNull());
}

TEST(SystemDialogs, TheFolderChooserHandsOnOnlyAPickedFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("renders")));
    SystemDialogs dialogs;
    QWidget window;
    window.show();
    QStringList chosen;
    // Qt's own dialog instead of the native one gives the test a widget it can find, inspect and
    // drive.
    const FolderRequest request{
        QStringLiteral("Select a Folder"), dir.path(),
        QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly | QFileDialog::DontUseNativeDialog};
    dialogs.chooseFolder(&window, request, [&](const QString& folder) { chosen << folder; });
    QFileDialog* chooser = shownDialog<QFileDialog>();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->parentWidget(), &window);
    EXPECT_TRUE(chooser->isModal());
    EXPECT_EQ(chooser->windowTitle(), "Select a Folder");
    EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(chooser->testOption(QFileDialog::ShowDirsOnly));
    EXPECT_TRUE(chooser->testOption(QFileDialog::ReadOnly));
    // Canonical paths are compared because the temporary directory may be reached through a
    // symbolic link and so be spelled in two ways.
    EXPECT_EQ(QDir(chooser->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());

    // Cancelling emits no fileSelected, so the callback must stay silent.
    chooser->reject();  // the user cancels
    QTest::qWait(20);
    EXPECT_TRUE(chosen.isEmpty());

    // A new chooser is needed, as the first deletes itself on closing.
    dialogs.chooseFolder(&window, request, [&](const QString& folder) { chosen << folder; });
    chooser = shownDialog<QFileDialog>();
    ASSERT_NE(chooser, nullptr);
    chooser->selectFile(dir.filePath(QStringLiteral("renders")));
    // QFileDialog declares accept() protected, so the test calls it by name through the
    // meta-object.
    QMetaObject::invokeMethod(chooser, "accept");  // as its Choose button does
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chosen.isEmpty(); }, 5000));
    EXPECT_EQ(QDir(chosen.value(0)).canonicalPath(),
              QDir(dir.filePath(QStringLiteral("renders"))).canonicalPath());
}

}  // namespace
