/*
 * Checks the label's fixed look and what a mouse press does with its address. The label is given a
 * recording desktop instead of a real one, so a press leaves an entry in a list and no browser
 * starts.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "recordingdesktop.h"
#include "ui/widgets/tsafelabel.h"

namespace {

TEST(Tsafelabel, ConstructionSetsNameStyleAndToolTip) {
    RecordingDesktop desktop;
    Tsafelabel label(desktop, QStringLiteral("Safe"), {}, QStringLiteral("Account safe"));
    EXPECT_EQ(label.objectName(), QStringLiteral("tlabel"));
    EXPECT_EQ(label.toolTip(), QStringLiteral("Account safe"));
    EXPECT_EQ(label.text(), QStringLiteral("Safe"));
    // The style rule selects by object name, so it applies only while the name checked above and
    // the selector agree.
    EXPECT_TRUE(label.styleSheet().contains(QStringLiteral("QLabel#tlabel")));
}

TEST(Tsafelabel, PressOpensOnlyWebAddresses) {
    struct Case {
        QString address;
        bool opened;
    };
    const Case cases[] = {
        {QStringLiteral("https://www.example.com/refill"), true},
        {QStringLiteral("http://127.0.0.1:8080/app/refill"), true},
        {QString(), false},  // never set: nothing to open
        {QStringLiteral("#"), false},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("javascript:alert(1)"), false},
        {QStringLiteral("https:///no-host"), false},
    };
    for (const Case& c : cases) {
        // A new desktop for each case, so an earlier page cannot count for a later address.
        RecordingDesktop desktop;
        Tsafelabel label(desktop);
        label.setText(QStringLiteral("Safe: <b>12.0</b> tc"), c.address);
        label.resize(200, 30);
        QTest::mouseClick(&label, Qt::LeftButton);
        // The label hands over every address, so a refused one is turned down on the desktop's
        // side. This is an assertion because webPages[0] is read next.
        ASSERT_EQ(desktop.webPages.size(), c.opened ? 1 : 0) << c.address.toStdString();
        if (c.opened) {
            EXPECT_EQ(desktop.webPages[0].toString(), c.address);
        }
        // A refused address is still kept by the label unchanged.
        EXPECT_EQ(label.address(), c.address);
    }
}

}  // namespace
