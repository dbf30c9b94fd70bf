#include "ui/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QToolButton>

#include "account/session.h"
#include "app/appcontext.h"
#include "app/clientservices.h"
#include "base/appsettings.h"
#include "base/logger.h"
#include "crashreport/crashreporter.h"
#include "transfers/transfercontroller.h"
#include "ui/accountbar.h"
#include "ui/dashboardwindow.h"
#include "ui/loginwindow.h"
#include "ui/transferstatus.h"
#include "ui/widgets/desktop.h"
#include "ui/widgets/dialogs.h"
#include "webapi/pollresult.h"

namespace {

// Shared by the login panel and the top bar, which adds its own markup around it.
const QString kConnectionError =
    QStringLiteral("Unable to connect to the server. Please check your internet connection.");

}  // namespace

const QString MainWindow::kKeyRefusedTitle = QStringLiteral("TARVOSync");
const QString MainWindow::kKeyRefusedText =
    QStringLiteral("your API key was refused. Open TARVOSync to log in again.");
const QString MainWindow::kTrayToolTip = QStringLiteral("TARVOSync");
const QString MainWindow::kTraySignedOutToolTip = QStringLiteral("TARVOSync: signed out");
const QString MainWindow::kTrayKeyRefusedToolTip =
    QStringLiteral("TARVOSync: signed out, your API key was refused");

MainWindow::MainWindow(AppContext& ctx, ClientServices& services, const DesktopHandlers& handlers,
                       DashboardOptions dashboard)
    : m_ctx(ctx),
      m_services(services),
      m_handlers(handlers),
      m_dashboardOptions(std::move(dashboard)),
      m_version(QCoreApplication::applicationVersion()) {
    tarvolog::logger().info(QStringLiteral("TarvoSync version ") + m_version);
    setWindowTitle(QStringLiteral("TARVOSync v") + m_version);
    const QVariant storedSize = m_services.settings().value(QStringLiteral("window_size"));
    if (storedSize.canConvert<QSize>() && storedSize.toSize().isValid())
        resize(storedSize.toSize());
    setMinimumSize(kWidth, kHeight);
    m_connectionWarning = true;

    // Only whether the web API answered: what an answer says reaches the views through the
    // services, in whatever order the listeners run.
    m_services.projects().connectResults(this, &MainWindow::downloadableProjectsUpdated);

    createTrayMenu();
    createWidgets();
    setupUi();

    Session& session = m_services.session();
    connect(&session, &Session::loggedIn, this, &MainWindow::loggedIn);
    connect(&session, &Session::loggedOut, this, &MainWindow::loggedOut);
    connect(&session, &Session::checkingChanged, loginW, &LoginWindow::setChecking);
    connect(&session, &Session::keyRememberedChanged, loginW, &LoginWindow::setKeyRemembered);
    connect(&session, &Session::loggedIn, this, &MainWindow::updateTrayState);
    connect(&session, &Session::loggedOut, this, &MainWindow::updateTrayState);
    connect(&session, &Session::checkingChanged, this, &MainWindow::updateTrayState);
    session.start();
    updateTrayState();

    QFile css(m_ctx.getResource(QStringLiteral("style.css")));
    if (!css.open(QIODevice::ReadOnly | QIODevice::Text))
        throw std::runtime_error("cannot read style.css: " + css.errorString().toStdString());
    setStyleSheet(QString::fromUtf8(css.readAll()));
}

MainWindow::~MainWindow() = default;

void MainWindow::createTrayMenu() {
    m_trayMenu = new QMenu(this);
    connect(m_trayMenu->addAction(QStringLiteral("Open interface")), &QAction::triggered, this,
            &MainWindow::showWindow);
    connect(
        m_trayMenu->addAction(QStringLiteral("Online Dashboard")), &QAction::triggered, this,
        [this] {
            m_handlers.desktop.openWebPage(appsettings::swebUrl() + QStringLiteral("app/projects"));
        });
    addTransferPauseEntries(*m_trayMenu, m_services.transfers());
    logoutAction = m_trayMenu->addAction(QStringLiteral("Login"));
    connect(logoutAction, &QAction::triggered, this, &MainWindow::actionLoginLogout);
    connect(m_trayMenu->addAction(QStringLiteral("Quit")), &QAction::triggered, qApp,
            &QCoreApplication::quit);

    m_icon = QIcon(m_ctx.getResource(QStringLiteral("icon/Icon.png")));
    m_signedOutIcon = QIcon(m_ctx.getResource(QStringLiteral("icon/signedout.png")));
    setWindowIcon(m_icon);
    tray = new QSystemTrayIcon(m_icon, this);
    tray->setToolTip(kTrayToolTip);
    tray->setContextMenu(m_trayMenu);
    // The tooltip has one writer: the session's state, then while signed in the transfers'.
    TransferController& transfers = m_services.transfers();
    connect(&transfers, &TransferController::ratesChanged, this, &MainWindow::updateTrayState);
    connect(&transfers, &TransferController::capsChanged, this, &MainWindow::updateTrayState);
    connect(&transfers, &TransferController::pauseChanged, this, &MainWindow::updateTrayState);
    connect(tray, &QSystemTrayIcon::activated, this, &MainWindow::onTrayClicked);
    connect(tray, &QSystemTrayIcon::messageClicked, this, &MainWindow::messageClicked);
    tray->show();

    // One notifier for the window and the dashboard.
    if (!m_dashboardOptions.notifier) {
        m_desktopNotifier = makeDesktopNotifier(*tray);
        m_dashboardOptions.notifier = m_desktopNotifier.get();
    }
    m_notifier = m_dashboardOptions.notifier;
    m_notifier->setClickHandler([this] { showWindow(); });
}

void MainWindow::createWidgets() {
    loginW = new LoginWindow(m_ctx, m_handlers.desktop, this);
    // The session's change signal is connected only later, so the present state is fetched here.
    loginW->setKeyRemembered(m_services.session().remembersKey());
    connect(loginW, &LoginWindow::loginRequested, this, &MainWindow::onLogin);
    dashboardW =
        new DashboardWindow(m_ctx, m_services, m_handlers, *this, *tray, m_dashboardOptions, this);
}

void MainWindow::setupUi() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("central_widget"));
    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(loginW);
    layout->addWidget(dashboardW);
    setCentralWidget(central);
    // Both panels share one layout and one of them is hidden at a time; the login panel is the one
    // to start with.
    dashboardW->hide();

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Without a tray the menu's entries would be out of reach: a button in the window's
        // free top-left corner opens the same menu.
        m_menuButton = new QToolButton(this);
        m_menuButton->setObjectName(QStringLiteral("menu_button"));
        m_menuButton->setIcon(windowIcon());
        m_menuButton->setIconSize(QSize(20, 20));
        m_menuButton->setToolTip(QStringLiteral("TARVOSync menu"));
        m_menuButton->setMenu(m_trayMenu);
        m_menuButton->setPopupMode(QToolButton::InstantPopup);
        m_menuButton->setGeometry(6, 6, 34, 28);
        // The button is in no layout and overlaps the central widget, so it has to be raised above
        // it.
        m_menuButton->raise();
    }
}

void MainWindow::loginUi() {
    // Hidden before the other is shown, so that the layout never has to make room for both.
    dashboardW->hide();
    loginW->show();
}

void MainWindow::dashboardUi() {
    loginW->hide();
    dashboardW->show();
}

void MainWindow::showWindow() {
    // A minimised window would stay minimised with show(); closing without a tray leaves it in
    // that state.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void MainWindow::onTrayClicked(QSystemTrayIcon::ActivationReason reason) {
    // Only a plain click opens the window; other activations, such as the one for the context
    // menu, are ignored here.
    if (reason == QSystemTrayIcon::Trigger)
        showWindow();
}

void MainWindow::messageClicked() {
    // A balloon that does something of its own (a complete project's opens its folder).
    if (!m_notifier->balloonClicked())
        showWindow();
}

// Asks the session for its state instead of relying on the entry's text. A login takes the key
// from the panel's field and comes back through loginRequested to onLogin.
void MainWindow::actionLoginLogout() {
    if (m_services.session().isLoggedIn())
        logout();
    else
        loginW->requestLogin();
}

// Does not switch panels itself; that happens in loggedOut, on the session's signal.
void MainWindow::logout() {
    loginW->clearKey();
    m_services.session().logout();
}

void MainWindow::onLogin(const QString& key) {
    m_services.session().login(key);
}

// The session's news, shown.
void MainWindow::loggedIn() {
    m_keyRefused = false;
    dashboardUi();
    logoutAction->setText(QStringLiteral("Logout"));
}

void MainWindow::loggedOut(const QString& message) {
    loginW->showMessage(message);
    logoutAction->setText(QStringLiteral("Login"));
    resize(kWidth, kHeight);
    loginUi();
}

void MainWindow::downloadableProjectsUpdated(const PollResult& result) {
    if (!result.hasError()) {
        m_connectionWarning = true;
        return;
    }
    tarvolog::logger().error(QStringLiteral("MainWindow.downloadable_projects_updated() - ") +
                             result.errorMessage());
    // The session has ended on a refused key and the login panel says why: it is no connection
    // problem, and no box should say it is. The refused key leaves the field for a new one.
    if (result.isInvalidKey()) {
        loginW->clearKey();
        onKeyRefused();
        return;
    }
    if (!m_connectionWarning) {
        showConnectionError();
        return;
    }
    m_connectionWarning = false;
    // The panels say so once the box is closed, unless a poll has succeeded meanwhile.
    m_handlers.dialogs.ask(
        this,
        {QMessageBox::Information, QStringLiteral("Connection error with the server"),
         QStringLiteral("Unable to connect to the server.\nPlease check your internet "
                        "connection.\n"),
         QMessageBox::Ok, QMessageBox::Ok},
        [this](QMessageBox::StandardButton) {
            if (!m_connectionWarning)
                showConnectionError();
        });
}

void MainWindow::updateTrayState() {
    const Session& session = m_services.session();
    // While a stored key is read or checked, or waits for the web API, no one has logged out.
    m_traySignedOut =
        !session.isLoggedIn() && !session.isChecking() && m_services.sweb().apiKey().isEmpty();
    tray->setIcon(m_traySignedOut ? m_signedOutIcon : m_icon);
    if (m_traySignedOut)
        tray->setToolTip(m_keyRefused ? kTrayKeyRefusedToolTip : kTraySignedOutToolTip);
    else
        tray->setToolTip(kTrayToolTip + QLatin1Char('\n') +
                         transferToolTipLines(m_services.transfers()));
}

void MainWindow::onKeyRefused() {
    m_keyRefused = true;
    updateTrayState();
    // The login panel says why, to whoever sees it; syncing has stopped for one who does not.
    if (isHidden() || isMinimized())
        m_notifier->notify(kKeyRefusedTitle, kKeyRefusedText,
                           m_ctx.getResource(QStringLiteral("icon/signedout.png")));
}

void MainWindow::showConnectionError() {
    loginW->showMessage(kConnectionError);
    dashboardW->accountBar()->showConnectionError(kConnectionError);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Saved ahead of both ways out, for the constructor to restore at the next start.
    m_services.settings().setValue(QStringLiteral("window_size"), size());
    if (qApp->isSavingSession()) {
        // The desktop session is ending and closes every window first: a refusal here would
        // cancel the user's logoff or shutdown.
        event->accept();
        return;
    }
    if (QSystemTrayIcon::isSystemTrayAvailable())
        hide();
    else
        showMinimized();  // hidden without a tray, the window could not be brought back
    // Refusing the event keeps Qt from closing the window itself; it is only hidden or minimised
    // and the client runs on.
    event->ignore();
}
