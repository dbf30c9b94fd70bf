/*
 * Checks the login panel on its own, with no main window around it: one test pins the geometry and
 * texts of its widgets, the other follows its links and its button outwards. Both build a
 * LoginWindow on a plain parent with the fixture's desktop, so an opened page lands in
 * desktop.webPages, while a login attempt shows up only as the loginRequested signal.
 */
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/appcontext.h"
#include "base/appsettings.h"
#include "ui/loginwindow.h"
#include "windowfixture.h"

namespace {

using LoginWindowTest = WindowFixture;

TEST_F(LoginWindowTest, WidgetsSitWhereTheColumnExpectsThem) {
    QWidget parent;
    LoginWindow login(testAppContext(), desktop, &parent);
    struct Place {
        QWidget* widget;
        QRect geometry;
    };
    auto* logo = login.findChild<QFrame*>(QStringLiteral("logo_frame"));
    ASSERT_NE(logo, nullptr);
    // Inside a width of 250, the key field at x 30 with width 190 leaves 30 on either side, and
    // the button at 65 with width 120 leaves 65.
    const Place places[] = {
        {login.texlPassword, {30, 240, 190, 25}},
        {login.btnLogin, {65, 280, 120, 34}},
        {login.lblLoginError, {10, 330, 220, 440}},
        {login.btnProfilePage, {90, 165, 70, 20}},  // fixed width 70 wins
        {login.lblNeedHelp, {90, 490, 70, 20}},
        {logo, {50, 60, 151, 51}},
    };
    for (const Place& p : places)
        EXPECT_EQ(p.widget->geometry(), p.geometry) << p.widget->metaObject()->className();

    auto* column = login.findChild<QFrame*>(QStringLiteral("login_frame"));
    ASSERT_NE(column, nullptr);
    // Equal minimum and maximum pin the width, so a layout can neither stretch nor squeeze the
    // column.
    EXPECT_EQ(column->minimumWidth(), 250);
    EXPECT_EQ(column->maximumWidth(), 250);
    EXPECT_EQ(login.texlPassword->objectName(), QStringLiteral("texl_password"));
    EXPECT_EQ(login.texlPassword->placeholderText(), QStringLiteral("API Key"));
    EXPECT_EQ(login.texlPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(login.lblLoginError->alignment(), Qt::AlignHCenter);
    EXPECT_TRUE(login.lblLoginError->wordWrap());
    EXPECT_EQ(login.btnLogin->text(), QStringLiteral("LOGIN"));

    // The pictures are addressed with forward slashes.
    auto* picture = login.findChild<QFrame*>(QStringLiteral("pre_frame"));
    ASSERT_NE(picture, nullptr);
    const QString screenshot = testAppContext().getResource(QStringLiteral("icon/Screenshot.png"));
    EXPECT_TRUE(picture->styleSheet().contains(screenshot));
    EXPECT_FALSE(picture->styleSheet().contains(QLatin1Char('\\')));
    EXPECT_TRUE(logo->styleSheet().contains(QStringLiteral("icon/header.png")));
}

TEST_F(LoginWindowTest, LinksOpenTheSitesPages) {
    QWidget parent;
    LoginWindow login(testAppContext(), desktop, &parent);
    // Showing the parent shows its children too, so the widgets are on screen before input is
    // simulated.
    parent.show();
    QSignalSpy logins(&login, &LoginWindow::loginRequested);
    QTest::keyClicks(login.texlPassword, QStringLiteral("typed key"));
    QTest::mouseClick(login.btnProfilePage, Qt::LeftButton);
    QTest::mouseClick(login.lblNeedHelp, Qt::LeftButton);
    QTest::mouseClick(login.btnLogin, Qt::LeftButton);
    // Pages are recorded in click order. The ASSERT guards the indexing below, which would run
    // past the end of a shorter list.
    ASSERT_EQ(desktop.webPages.size(), 2);
    EXPECT_EQ(desktop.webPages[0].toString(),
              appsettings::swebUrl() + QStringLiteral("my-profile"));
    EXPECT_EQ(desktop.webPages[1].toString(),
              appsettings::swebUrl() + QStringLiteral("support/help-center"));
    // The login click opens no page; it appears as one signal whose first argument is the typed
    // text.
    ASSERT_EQ(logins.count(), 1);
    EXPECT_EQ(logins[0][0].toString(), QStringLiteral("typed key"));
}

}  // namespace
