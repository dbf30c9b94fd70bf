#pragma once

#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "ui/dashboardplatform.h"
#include "ui/desktophandlers.h"
#include "ui/sitefetcher.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/notifier.h"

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
class Tsafelabel;
class UploadsTab;
struct ResumeSummary;
struct UploadRecord;

// What a dashboard is built with besides its collaborators: the build's settings unless a
// test says otherwise.
struct DashboardOptions {
    Platform platform = dashboardplatform::current();
    QString version;       // empty: the build's
    QString swebUrl;       // empty: the build's (with a trailing "/")
    QString installerUrl;  // empty: the build's
    std::chrono::milliseconds updateTimerInterval{250};
    std::chrono::milliseconds firstCheckDelay{1000};
    std::chrono::milliseconds requestTimeout = SiteFetcher::kDefaultTimeout;
    // Without a tray nobody clicks its icon: the picture and the update are checked this often.
    std::chrono::milliseconds periodicCheckInterval = std::chrono::hours(4);
    std::function<bool()> trayAvailable = &QSystemTrayIcon::isSystemTrayAvailable;
    // Tells the user of a new upload or an unreachable site; empty: the desktop's own
    // (makeDesktopNotifier).
    Notifier* notifier = nullptr;
};

// The logged-in panel of the main window: the account's top bar, the header banner and the
// tabs Downloads, Uploads and Help, over the client's services, and the update check.
//
// Nothing here waits on the network: the update-information document and the banner picture
// are fetched on the event loop, and their effects come in the order of the synchronous
// design (picture first, then the update offer; one question box at a time).
class DashboardWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DashboardWindow)

  public:
    using Options = DashboardOptions;

    // The version information of the update-information document.
    using VersionInfo = UpdateDocument::Version;

    static constexpr QSize kPictoSize{545, 110};
    static constexpr int kHelpTab = 3;

    // mainWindow and tray belong to the main window, which holds this panel; the services'
    // reporter is where this panel reports the failures it catches; handlers: the desktop's.
    DashboardWindow(const ResourceLookup& ctx, ClientServices& services,
                    const DesktopHandlers& handlers, QWidget& mainWindow, QSystemTrayIcon& tray,
                    Options options = {}, QWidget* parent = nullptr);
    ~DashboardWindow() override;

    // Written by the main window: the account's safe and e-mail address.
    Tsafelabel* textSafe = nullptr;
    QLabel* email = nullptr;

    QTabWidget* tabView() const { return m_tabView; }
    QPushButton* btnHeaderPicto() const { return m_btnHeaderPicto; }
    QFrame* dashboardFrame() const { return m_dashboardFrame; }
    CheckUpdate* updateLayout() const { return m_updateLayout; }
    Help* helpLayout() const { return m_helpL; }
    const QTimer& updateTimer() const { return m_updateTimer; }
    const QTimer& periodicCheckTimer() const { return m_periodicCheckTimer; }
    bool popupUpdateOpen() const { return m_popupUpdateOpen; }
    // What the Help tab or an update start read last.
    VersionInfo fetchedVersion() const { return m_fetched; }
    // The last document read, none after a failed fetch.
    const std::optional<UpdateDocument>& data() const { return m_data; }
    // The update-information document's address.
    QUrl updateUrl() const;
    // Network fetches still waiting.
    int pendingFetches() const { return m_site->pending(); }

    void notifyNewUpload(const UploadRecord& record);
    // "Resumed 2 uploads" in the tray, or what could not continue.
    void notifyResumedUploads(const ResumeSummary& summary);
    static QString resumedText(int resumed);
    void onTabClicked(int index);
    void onStartUpdate();
    void onPictoClicked();
    void onTrayClicked(QSystemTrayIcon::ActivationReason reason);
    void checkGuiLoadingForUpdate();
    // The periodic check's tick: a refresh as a tray click makes, when there is no tray.
    void onPeriodicCheck();
    // Fetches the document and offers the update when its version differs from ours.
    void checkUpdate();

    // The version information of a document; three empty texts without one. Throws when the
    // document lacks a key.
    static VersionInfo getUrlVersion(const std::optional<UpdateDocument>& document);
    static bool isPictoActive(const std::optional<UpdateDocument>& document);
    // Asked before an update start while uploads run: they would end with the client.
    static MessageBoxRequest uploadsRunningQuestion();
    static QString getPictoImageUrl(const std::optional<UpdateDocument>& document);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    using DocumentCallback = std::function<void(const std::optional<UpdateDocument>&)>;

    void dashboardUi();
    QLayout* uiTopBar();
    QLayout* uiHeaderPicto();
    QWidget* uiHelpTab();
    void setupConnection();

    // Fetches the document into data; a failure is logged (and, when the site cannot be
    // reached, shown in the tray) and gives none.
    void getApi(DocumentCallback then);
    // Sets the banner's picture from the document, then runs next. A failure goes to the
    // exception handlers and ends the chain (next does not run, failed does).
    void setPictoFromWeb(const std::optional<UpdateDocument>& document, std::function<void()> next,
                         std::function<void()> failed);
    void setPictoImage(const QByteArray& body);
    void setPictoLogo();
    // The banner's picture, then the update check, one refresh at a time.
    void refresh();
    void checkUpdateWith(const std::optional<UpdateDocument>& document);
    void askForUpdate();
    void onUpdateAnswered(QMessageBox::StandardButton answer);
    void openDownloadPage();
    void startUpdater(const QString& updater, const std::optional<UpdateDocument>& document);
    // Uploads whose transfer is still under way.
    int runningUploads() const;
    // Stops every downloader and waits for it, starts the updater and leaves the event loop.
    void leaveForUpdate(const QString& updater, const QString& installerUrl);
    void showTrayMessage(const QString& title, const QString& text, const QString& iconFile);

    const ResourceLookup& m_ctx;
    ClientServices& m_services;
    DesktopHandlers m_handlers;
    CrashReporter& m_reporter;
    QWidget& m_prt;
    QSystemTrayIcon& m_tray;
    Options m_options;
    std::unique_ptr<Notifier> m_desktopNotifier;  // unless one was handed in
    Notifier* m_notifier;

    std::optional<UpdateDocument> m_data;
    QString m_version;
    QString m_errorIcon;  // the picture's file
    SiteFetcher* m_site;
    QTimer m_updateTimer;
    QTimer m_periodicCheckTimer;

    bool m_popupUpdateOpen = false;
    bool m_refreshing = false;      // a tray activation's picture and check are under way
    bool m_updateStarting = false;  // an update start waits for the document
    bool m_uploadsQuestionOpen = false;
    quint64 m_helpGeneration = 0;  // only the latest Help-tab fetch fills the panel
    VersionInfo m_fetched;

    QFrame* m_dashboardFrame = nullptr;
    DownloadsTab* m_downloadsTab = nullptr;
    UploadsTab* m_uploadsTab = nullptr;
    QPushButton* m_btnHeaderPicto = nullptr;
    QTabWidget* m_tabView = nullptr;
    CheckUpdate* m_updateLayout = nullptr;
    Help* m_helpL = nullptr;
};
