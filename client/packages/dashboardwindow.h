#pragma once

#include <QWidget>

class AppContext;
class DownloadableProjects;
class MainWindow;
class QLabel;
class SwebClient;
class Tsafelabel;

// The logged-in panel of the main window: the account's e-mail and safe on top, then the
// downloads, uploads and help tabs.
class DashboardWindow final : public QWidget {
    Q_OBJECT

  public:
    // The main window places it in its layout.
    DashboardWindow(AppContext& ctx, SwebClient& swebClient,
                    DownloadableProjects& downloadableProjects, MainWindow* prt);

    // Written by the main window after every successful poll.
    Tsafelabel* textSafe;
    QLabel* email;

  private:
    AppContext& m_ctx;
    SwebClient& m_swebClient;
    MainWindow* m_prt;
};
