#pragma once

#include <QMainWindow>
#include <QSettings>
#include <QSystemTrayIcon>
#include <memory>

#include "webapi/downloadableprojects.h"
#include "webapi/swebclient.h"
#include "ui/dashboardwindow.h"

class AppContext;
class ApiKeyStore;
class CredentialStore;
class LoginWindow;
class PollResult;
class QAction;
class QMenu;
class QToolButton;

// The client's only top-level window. It shows the login panel or the dashboard, owns the
// tray icon, the web API client and the poller, and is the first to see every poll result:
// a success logs the user in and fills the top bar, a failure says so once per run of
// failures.
//
// Closing the window hides it in the tray; only the menu's "Quit" ends the client. Where the
// desktop has no tray, closing minimises it instead and the menu is reached from a button in
// the window.
class MainWindow final : public QMainWindow {
    Q_OBJECT

  public:
    static constexpr int kWidth = 884;
    static constexpr int kHeight = 530;

    struct Options {
        std::unique_ptr<CredentialStore> credentialStore;  // empty: the system's
        SwebClient::Options sweb;
        DownloadableProjects::Options poller;
        DashboardOptions dashboard;
    };

    explicit MainWindow(AppContext& ctx);
    MainWindow(AppContext& ctx, Options options);
    ~MainWindow() override;

    void downloadableProjectsUpdated(const PollResult& result);
    // Throws when the amount is not a number.
    void updateSafeText(const nlohmann::ordered_json& amount, const QString& address);
    void updateEmailText(const QString& email);
    void loggedIn();
    void loggedOut(const QString& message);
    void onLogin();
    void logout();
    void actionLoginLogout();
    void onTrayClicked(QSystemTrayIcon::ActivationReason reason);
    void messageClicked();

    // The text of a safe amount: rounded to two decimals, at least one digit after the point.
    static QString safeAmountText(double amount);

    QSystemTrayIcon* tray = nullptr;
    QAction* logoutAction = nullptr;
    LoginWindow* loginW = nullptr;
    DashboardWindow* dashboardW = nullptr;
    std::unique_ptr<SwebClient> swebClient;
    std::unique_ptr<DownloadableProjects> downloadableProjects;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void createTrayMenu();
    void createWidgets();
    void setupUi();
    void loginUi();
    void dashboardUi();
    void showWindow();
    void onPollSuccess(const nlohmann::ordered_json& answer);

    AppContext& m_ctx;
    DashboardOptions m_dashboardOptions;
    QString m_version;
    QSettings m_settings;
    std::unique_ptr<ApiKeyStore> m_keys;
    bool m_connectionWarning = true;
    QMenu* m_trayMenu = nullptr;
    QToolButton* m_menuButton = nullptr;  // only on desktops without a tray
};
