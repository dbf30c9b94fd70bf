#pragma once

#include <QIcon>
#include <QMainWindow>
#include <QSystemTrayIcon>

#include <memory>

#include "ui/dashboardwindow.h"
#include "ui/desktophandlers.h"

class AppContext;
class ClientServices;
class LoginWindow;
class PollResult;
class QAction;
class QMenu;
class QToolButton;

// The client's only top-level window. It shows the login panel or the dashboard over the
// client's services as the session says, owns the tray icon, and says when the web API cannot
// be reached: a box once per run of failed polls, then the panels.
//
// Closing the window hides it in the tray; only the menu's "Quit" ends the client. Where the
// desktop has no tray, closing minimises it instead and the menu is reached from a button in
// the window.
class MainWindow final : public QMainWindow {
    Q_OBJECT

  public:
    static constexpr int kWidth = 884;
    static constexpr int kHeight = 530;

    // Starts the session: the stored key is read and checked while the window is already shown;
    // a successful check switches to the dashboard.
    // handlers: the desktop's, one set per run.
    MainWindow(AppContext& ctx, ClientServices& services, const DesktopHandlers& handlers,
               DashboardOptions dashboard = {});
    ~MainWindow() override;

    void downloadableProjectsUpdated(const PollResult& result);
    void loggedIn();
    void loggedOut(const QString& message);
    void onLogin(const QString& key);
    void logout();
    void actionLoginLogout();
    void onTrayClicked(QSystemTrayIcon::ActivationReason reason);
    void messageClicked();

    // Told through the notifier when the farm refuses the key while the window is out of sight.
    static const QString kKeyRefusedTitle;
    static const QString kKeyRefusedText;
    // The tray's tool tips: logged in (or on the way), logged out, logged out by a refused key.
    static const QString kTrayToolTip;
    static const QString kTraySignedOutToolTip;
    static const QString kTrayKeyRefusedToolTip;
    // Whether the tray shows that no account is logged in.
    bool traySignedOut() const { return m_traySignedOut; }

    QSystemTrayIcon* tray = nullptr;
    QAction* logoutAction = nullptr;
    LoginWindow* loginW = nullptr;
    DashboardWindow* dashboardW = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void createTrayMenu();
    void createWidgets();
    void setupUi();
    void loginUi();
    void dashboardUi();
    void showWindow();
    // The login panel and the top bar say that the web API cannot be reached.
    void showConnectionError();
    // The tray's icon and tool tip follow the session: signed out once no key is in use.
    void updateTrayState();
    // A refused key: the tray says so, and a window out of sight has the notifier say it.
    void onKeyRefused();

    AppContext& m_ctx;
    ClientServices& m_services;
    DesktopHandlers m_handlers;
    DashboardOptions m_dashboardOptions;
    QString m_version;
    bool m_connectionWarning = true;
    QMenu* m_trayMenu = nullptr;
    std::unique_ptr<Notifier> m_desktopNotifier;  // unless the dashboard options hand one in
    Notifier* m_notifier = nullptr;
    QIcon m_icon;
    QIcon m_signedOutIcon;
    bool m_traySignedOut = false;
    bool m_keyRefused = false;            // since the last login
    QToolButton* m_menuButton = nullptr;  // only on desktops without a tray
};
