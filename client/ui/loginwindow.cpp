/*
 * Lays out the login column and turns its clicks into a login request or a web page opened through
 * Desktop. LOGIN, Enter in the key field and outside calls of requestLogin all end in
 * loginRequested with the field's text; the key is not checked here. MainWindow passes the request
 * to the session, and the outcome comes back through showMessage, setChecking and
 * setKeyRemembered. Outcomes and the checking notice share one label, whose current text tells
 * setChecking whether a newer message has replaced the notice.
 */
#include "ui/loginwindow.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/appcontext.h"
#include "base/appsettings.h"
#include "credentials/credentialstore.h"
#include "ui/widgets/desktop.h"
#include "ui/widgets/style.h"

// Also the mark by which setChecking recognises its own notice, so no other message may use
// exactly this text.
const QString LoginWindow::kCheckingText = QStringLiteral("Checking your API key...");

// Keeps references to ctx and desktop, so both must outlive the window. Only the two frames are in
// a layout; the column's widgets are children of loginFrame with fixed geometry and do not move
// when the window is resized.
LoginWindow::LoginWindow(AppContext& ctx, Desktop& desktop, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_desktop(desktop) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    // Created without a parent: adding it to the grid makes it a child of this window, which then
    // deletes it. The same goes for preFrame.
    auto* loginFrame = new QFrame;
    loginFrame->setObjectName(QStringLiteral("login_frame"));
    loginFrame->setMinimumWidth(250);
    loginFrame->setMaximumWidth(250);
    grid->addWidget(loginFrame, 0, 0);

    auto* preFrame = new QFrame;
    preFrame->setObjectName(QStringLiteral("pre_frame"));
    preFrame->setStyleSheet(QStringLiteral("background-image: url(\"%1\");")
                                .arg(backgroundImage(QStringLiteral("icon/Screenshot.png"))));
    grid->addWidget(preFrame, 0, 1);

    // Fixed places inside the column, created from bottom layer to top.
    texlPassword = new QLineEdit(loginFrame);
    texlPassword->setObjectName(QStringLiteral("texl_password"));
    texlPassword->setPlaceholderText(QStringLiteral("API Key"));
    // Only the display is masked; text() still returns the key as typed.
    texlPassword->setEchoMode(QLineEdit::Password);
    texlPassword->setAttribute(Qt::WA_MacShowFocusRect, false);
    texlPassword->setGeometry(30, 240, 190, 25);

    btnLogin = new QPushButton(QStringLiteral("LOGIN"), loginFrame);
    btnLogin->setObjectName(QStringLiteral("btn_login"));
    btnLogin->setGeometry(65, 280, 120, 34);
    btnLogin->setStyleSheet(QString::fromLatin1(style::kButton));

    lblLoginError = new QLabel(loginFrame);
    lblLoginError->setAlignment(Qt::AlignHCenter);
    lblLoginError->setWordWrap(true);
    // This box reaches from y 330 to 770 and so covers the place of "Need help?" at 490. That
    // button is created later, lies above the label and still gets its clicks.
    lblLoginError->setGeometry(10, 330, 220, 440);
    lblLoginError->setStyleSheet(QStringLiteral("color: #67AFAF;"));

    auto* intro = new QLabel(
        QStringLiteral("To start TARVOSync, please enter the \nAPI key which can be found on your"),
        loginFrame);
    intro->setAlignment(Qt::AlignHCenter);
    intro->setGeometry(8, 140, 230, 44);
    intro->setStyleSheet(QStringLiteral("color: #dddddd;"));

    // Completes the sentence of the intro label, whose box (y 140 to 184) it overlaps; it must be
    // created after that label to stay on top and clickable.
    btnProfilePage = new QPushButton(QStringLiteral("profile page"), loginFrame);
    btnProfilePage->setGeometry(90, 165, 65, 20);
    // Replaces the width of 65 from the line above; position and height stay.
    btnProfilePage->setFixedWidth(70);
    btnProfilePage->setStyleSheet(QString::fromLatin1(style::kLinkButton));
    btnProfilePage->setCursor(Qt::PointingHandCursor);

    lblNeedHelp = new QPushButton(QStringLiteral("Need help?"), loginFrame);
    lblNeedHelp->setGeometry(90, 490, 60, 20);
    lblNeedHelp->setFixedWidth(70);
    lblNeedHelp->setStyleSheet(QString::fromLatin1(style::kLinkButton));
    lblNeedHelp->setCursor(Qt::PointingHandCursor);

    auto* logoFrame = new QFrame(loginFrame);
    logoFrame->setObjectName(QStringLiteral("logo_frame"));
    logoFrame->setGeometry(50, 60, 151, 51);
    logoFrame->setStyleSheet(
        QStringLiteral("background-image: url(\"%1\");background-color: rgba(0, 0, 0, 0);")
            .arg(backgroundImage(QStringLiteral("icon/header.png"))));

    // Between the error text and "Need help?", hidden while the key is remembered.
    lblKeyNotRemembered =
        new QLabel(QStringLiteral("No credential store answered (%1): your API key will not be "
                                  "remembered after TARVOSync closes.")
                       .arg(systemCredentialStoreName()),
                   loginFrame);
    lblKeyNotRemembered->setAlignment(Qt::AlignHCenter);
    lblKeyNotRemembered->setWordWrap(true);
    lblKeyNotRemembered->setGeometry(10, 410, 230, 72);
    lblKeyNotRemembered->setStyleSheet(QStringLiteral("color: #fdb34c; font-size: 8pt;"));
    // MainWindow sets the real state through setKeyRemembered right after construction, and again
    // when the session reports a change.
    lblKeyNotRemembered->hide();

    connect(btnLogin, &QPushButton::clicked, this, &LoginWindow::onLogin);
    // Enter or Return in the key field logs in as LOGIN does.
    connect(texlPassword, &QLineEdit::returnPressed, this, &LoginWindow::onLogin);
    connect(btnProfilePage, &QPushButton::clicked, this, &LoginWindow::onUserProfile);
    connect(lblNeedHelp, &QPushButton::clicked, this, &LoginWindow::onNeedHelp);
}

QString LoginWindow::backgroundImage(const QString& resource) const {
    // Stylesheet addresses take forward slashes on every system; the quotes keep a path with
    // blanks ("Program Files") whole.
    return m_ctx.getResource(resource).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

void LoginWindow::setKeyRemembered(bool remembered) {
    lblKeyNotRemembered->setVisible(!remembered);
}

void LoginWindow::onUserProfile() {
    // The path is appended as it stands, so swebUrl() has to end with a slash.
    m_desktop.openWebPage(appsettings::swebUrl() + QStringLiteral("my-profile"));
}

void LoginWindow::onNeedHelp() {
    m_desktop.openWebPage(appsettings::swebUrl() + QStringLiteral("support/help-center"));
}

// With "A" in the label, true saves "A" and shows the notice, and false brings "A" back. If
// showMessage("B") came in between, false finds another text than the notice and leaves "B".
void LoginWindow::setChecking(bool checking) {
    if (checking) {
        // On a repeated true the label already holds the notice; saving it would lose the earlier
        // text and leave the notice standing after the check.
        if (lblLoginError->text() != kCheckingText)
            m_textBeforeChecking = lblLoginError->text();
        lblLoginError->setText(kCheckingText);
    } else if (lblLoginError->text() == kCheckingText) {
        lblLoginError->setText(m_textBeforeChecking);
    }
}

void LoginWindow::requestLogin() {
    // An empty field is sent too; the receiver decides what to make of it.
    emit loginRequested(texlPassword->text());
}

void LoginWindow::showMessage(const QString& message) {
    lblLoginError->setText(message);
}

// Leaves the error label alone, so the reason for a refused key stays readable while the field
// waits for a new one.
void LoginWindow::clearKey() {
    texlPassword->clear();
}

void LoginWindow::onLogin() {
    requestLogin();
}
