/*
 * Builds the text field widget with different arguments and checks which child widgets appear,
 * what they show and which signal or callback a user action triggers. Clicks and keystrokes are
 * simulated with QTest. The tests that click a link or type first show the field and wait until
 * the window is exposed, so that layout is done and input reaches the child widget.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "base/resources.h"
#include "ui/widgets/textfield.h"

namespace {

// Shared by the tests as the icon source. The path comes from a build-time macro, so the icon is
// read from the source tree and no installed resources are needed.
const FolderResources kResources({QStringLiteral(TARVO_TEST_SOURCE_DIR "/client/resources")});

TEST(TextField, ButtonAndHelpOnlyWhenAskedFor) {
    struct Case {
        QString folder;
        QString help;
    };
    // All four combinations of the two optional parts, so neither can depend on the other.
    const Case cases[] = {
        {{}, {}},
        {QStringLiteral("/tmp/out"), {}},
        {{}, QStringLiteral("Some help")},
        {QStringLiteral("/tmp/out"), QStringLiteral("Some help")},
    };
    for (const Case& c : cases) {
        int helpCalls = 0;
        TextField field(
            QStringLiteral("Folder"), QStringLiteral("v"), c.help, c.folder, {},
            [&](const QString&) { ++helpCalls; }, &kResources);
        // Counts the emissions from here on. Each case builds its own field and spy, so counts
        // start at zero.
        QSignalSpy opened(&field, &TextField::open_folder_signal);
        EXPECT_EQ(field.folderButton() != nullptr, !c.folder.isEmpty()) << c.folder.toStdString();
        EXPECT_EQ(field.helpLabel() != nullptr, !c.help.isEmpty()) << c.help.toStdString();
        // The folder's text is never shown.
        for (const QLabel* label : field.findChildren<QLabel*>())
            EXPECT_FALSE(!c.folder.isEmpty() && label->text().contains(c.folder));
        if (field.folderButton()) {
            // A failed icon lookup would still leave a working button with a null icon, so the
            // picture needs its own check.
            EXPECT_FALSE(field.folderButton()->icon().isNull());
            QTest::mouseClick(field.folderButton(), Qt::LeftButton);
            EXPECT_EQ(opened.count(), 1);
        }
        // onClick emits whether or not a button exists: without a folder this is the first signal,
        // with one it follows the button's click and makes two.
        field.onClick();
        EXPECT_EQ(opened.count(), c.folder.isEmpty() ? 1 : 2);
        // The help callback hangs on link activation alone, so opening the folder must leave it
        // untouched.
        EXPECT_EQ(helpCalls, 0);
    }
}

TEST(TextField, CaptionIsAHeading) {
    TextField field(QStringLiteral("Download folder"));
    const QList<QLabel*> labels = field.findChildren<QLabel*>();
    // With no help text the caption is the only label. The assertion stops the test before
    // labels[0] could be read from an empty list.
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("<h3>Download folder</h3>"));
}

TEST(TextField, HelpLinkReachesTheCallback) {
    QStringList links;
    TextField field(QStringLiteral("Filter"), {},
                    QStringLiteral("<a href=\"#open\">open the folder</a> or read on"), {}, {},
                    [&](const QString& link) { links << link; });
    field.resize(400, 120);
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    QLabel* help = field.helpLabel();
    ASSERT_NE(help, nullptr);
    // The link opens the help text, so x = 6 falls on its first letters. Half the height hits the
    // text only while it fits on one line, which the width of 400 is there to allow.
    const QPoint onLink(6, help->height() / 2);
    QTest::mouseClick(help, Qt::LeftButton, {}, onLink);
    EXPECT_EQ(links, QStringList{QStringLiteral("#open")});
}

TEST(TextField, ValueAndTypingFollowTheEnabledState) {
    TextField field(QStringLiteral("Filter"), QStringLiteral("*.exr"), {}, {},
                    QStringLiteral("placeholder"));
    EXPECT_EQ(field.value(), QStringLiteral("*.exr"));
    EXPECT_EQ(field.lineEdit()->placeholderText(), QStringLiteral("placeholder"));
    // Emptied first, because typing appends: otherwise the value below would be "*.exr*.png".
    field.setValue(QString());
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));

    field.enableTextInput(true);
    QTest::keyClicks(field.lineEdit(), QStringLiteral("*.png"));
    EXPECT_EQ(field.value(), QStringLiteral("*.png"));

    field.enableTextInput();  // default: disabled
    // A disabled widget ignores key events, so the value stays "*.png" instead of becoming
    // "*.pngxyz".
    QTest::keyClicks(field.lineEdit(), QStringLiteral("xyz"));
    EXPECT_EQ(field.value(), QStringLiteral("*.png"));
    EXPECT_FALSE(field.lineEdit()->isEnabled());
}

}  // namespace
