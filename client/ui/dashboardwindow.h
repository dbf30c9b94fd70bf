#pragma once

#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "ui/dashboardplatform.h"
#include "ui/desktophandlers.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/notifier.h"
#include "updates/updatechecker.h"

class AccountBar;
struct CompletionNotice;
class CheckUpdate;
class ClientServices;
class CrashReporter;
class DownloadsTab;
class Help;
class QFrame;
class QLabel;
class QPushButton;
class QTabWidget;
class ResourceLookup;
class UploadsTab;
struct UploadRecord;

// What a dashboard is built with besides its collaborators: the build's settings unless a
// test says otherwise.
struct DashboardOptions {
    Platform platform = dashboardplatform::current();
    QString swebUrl;       // empty: the build's (with a trailing "/")
    QString installerUrl;  // empty: the build's
    std::chrono::milliseconds updateTimerInterval{250};
    std::chrono::milliseconds firstCheckDelay{1000};
    // Without a tray nobody clicks its icon: the picture and the update are checked this often.
    std::chrono::milliseconds periodicCheckInterval = UpdateChecker::kPeriodicCheckInterval;
    std::function<bool()> trayAvailable = &QSystemTrayIcon::isSystemTrayAvailable;
    // Tells the user of a new upload or an unreachable site; empty: the desktop's own
    // (makeDesktopNotifier).
    Notifier* notifier = nullptr;
};

// The logged-in panel of the main window: the account's top bar, the header banner and the
// tabs Downloads, Uploads and Help, over the client's services. It shows the update check's
// offer (the banner, the Help tab's update panel) and answers its questions; a tray click, the
// first showing of the window and, without a tray, a periodic tick ask it to check.
class DashboardWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DashboardWindow)

  public:
    using Options = DashboardOptions;

    static constexpr QSize kPictoSize{545, 110};
    static constexpr int kHelpTab = 4;

    // mainWindow and tray belong to the main window, which holds this panel; the services'
    // reporter is where this panel reports the failures it catches; handlers: the desktop's.
    DashboardWindow(const ResourceLookup& ctx, ClientServices& services,
                    const DesktopHandlers& handlers, QWidget& mainWindow, QSystemTrayIcon& tray,
                    Options options = {}, QWidget* parent = nullptr);
    ~DashboardWindow() override;

    // The account's e-mail address and safe; it follows the session.
    AccountBar* accountBar() const { return m_accountBar; }

    QTabWidget* tabView() const { return m_tabView; }
    QPushButton* btnHeaderPicto() const { return m_btnHeaderPicto; }
    QFrame* dashboardFrame() const { return m_dashboardFrame; }
    CheckUpdate* updateLayout() const { return m_updateLayout; }
    Help* helpLayout() const { return m_helpL; }
    const QTimer& updateTimer() const { return m_updateTimer; }
    const QTimer& periodicCheckTimer() const { return m_periodicCheckTimer; }

    // The banner's text while the version is offered; without an offer it has none.
    static QString bannerText(const QString& version);
    // The message box that puts the update check's question.
    static MessageBoxRequest questionBox(const UpdateQuestion& question);

    void notifyNewUpload(const UploadRecord& record);
    void onTabClicked(int index);
    void onPictoClicked();
    void onTrayClicked(QSystemTrayIcon::ActivationReason reason);
    void checkGuiLoadingForUpdate();
    // The periodic check's tick: a refresh as a tray click makes, when there is no tray.
    void onPeriodicCheck();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void dashboardUi();
    QLayout* uiTopBar();
    QLayout* uiHeaderPicto();
    QWidget* uiHelpTab();
    void setupConnection();

    void askUser(const UpdateQuestion& question, const UpdateChecker::Answered& answered);
    void showOffer();
    void showBannerPicture(const UpdateChecker::BannerPicture& picture);
    void setPictoImage(const QByteArray& body);
    void setPictoLogo();
    // Projects that arrived whole, as one notification.
    void notifyCompletions(const std::vector<CompletionNotice>& notices);
    void showTrayMessage(const QString& title, const QString& text, const QString& iconFile);

    const ResourceLookup& m_ctx;
    ClientServices& m_services;
    UpdateChecker& m_updates;
    DesktopHandlers m_handlers;
    CrashReporter& m_reporter;
    QWidget& m_prt;
    QSystemTrayIcon& m_tray;
    Options m_options;
    std::unique_ptr<Notifier> m_desktopNotifier;  // unless one was handed in
    Notifier* m_notifier;

    QString m_errorIcon;  // the picture's file
    QTimer m_updateTimer;
    QTimer m_periodicCheckTimer;

    QFrame* m_dashboardFrame = nullptr;
    DownloadsTab* m_downloadsTab = nullptr;
    UploadsTab* m_uploadsTab = nullptr;
    QPushButton* m_btnHeaderPicto = nullptr;
    AccountBar* m_accountBar = nullptr;
    // What the activity does now ("Working in Blender: downloads at 10 MiB/s"), hidden otherwise.
    QLabel* m_activityState = nullptr;
    QTabWidget* m_tabView = nullptr;
    CheckUpdate* m_updateLayout = nullptr;
    Help* m_helpL = nullptr;
};
