#pragma once

#include <QMainWindow>
#include <QSystemTrayIcon>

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

    AppContext& m_ctx;
    ClientServices& m_services;
    DesktopHandlers m_handlers;
    DashboardOptions m_dashboardOptions;
    QString m_version;
    bool m_connectionWarning = true;
    QMenu* m_trayMenu = nullptr;
    QToolButton* m_menuButton = nullptr;  // only on desktops without a tray
};
