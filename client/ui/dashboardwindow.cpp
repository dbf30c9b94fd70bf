#include "ui/dashboardwindow.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "app/clientservices.h"
#include "base/appsettings.h"
#include "base/logger.h"
#include "base/resources.h"
#include "base/webaddress.h"
#include "crashreport/crashreporter.h"
#include "downloads/downloaders.h"
#include "downloads/downloadsettings.h"
#include "ui/checkupdate.h"
#include "ui/downloadstab.h"
#include "ui/help.h"
#include "ui/processlauncher.h"
#include "ui/uploadstab.h"
#include "ui/widgets/desktop.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/spacertabwidget.h"
#include "ui/widgets/style.h"
#include "ui/widgets/tcontainertab.h"
#include "ui/widgets/tsafelabel.h"
#include "uploads/uploadingprojects.h"

namespace {

// A picture larger than this many pixels is not decoded (a few kilobytes of PNG can ask for
// gigabytes).
constexpr qint64 kMaxPictoPixels = 4096LL * 4096LL;

// Runs the work of an event handler. An exception is handed on to the exception handlers, as
// one that escaped a slot would be, and the client goes on. Returns whether the work ran
// through.
template <typename Work>
bool guarded(CrashReporter& reporter, Work&& work) {
    try {
        work();
        return true;
    } catch (...) {
        reporter.handOn(std::current_exception());
        return false;
    }
}

// The installer address goes to a program that downloads and runs what it points to: it must
// be a web address, and an https one whenever the web site itself is reached over https.
void checkInstallerAddress(const QString& address, const QString& swebUrl) {
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool siteIsSecure = QUrl(swebUrl).scheme().toLower() == QLatin1String("https");
    const bool allowed =
        scheme == QLatin1String("https") || (!siteIsSecure && scheme == QLatin1String("http"));
    if (!url.isValid() || url.host().isEmpty() || !allowed)
        throw std::runtime_error(
            "refusing to hand the updater an installer address that is not a " +
            std::string(siteIsSecure ? "https" : "web") + " address: " + address.toStdString());
}

// The header banner: a push button that draws its picture on the left and its text, wrapped,
// in the room beside it, so that both stay whole at the window's smallest width.
class HeaderBanner final : public QPushButton {
  public:
    using QPushButton::QPushButton;

  protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        option.text.clear();
        option.icon = QIcon();
        painter.drawControl(QStyle::CE_PushButton, option);

        QRect room = rect().adjusted(8, 6, -8, -6);
        if (!icon().isNull()) {
            const QPixmap picture = icon().pixmap(iconSize());
            QSize size = picture.size() / picture.devicePixelRatio();
            size.scale(size.boundedTo(room.size()), Qt::KeepAspectRatio);
            const QRect place(QPoint(room.left(), room.center().y() - size.height() / 2), size);
            painter.drawPixmap(place, picture);
            room.setLeft(place.right() + 12);
        }
        painter.setPen(palette().color(QPalette::ButtonText));
        painter.drawText(room, Qt::AlignCenter | Qt::TextWordWrap, text());
    }
};

}  // namespace

DashboardWindow::DashboardWindow(const ResourceLookup& ctx, ClientServices& services,
                                 const DesktopHandlers& handlers, QWidget& mainWindow,
                                 QSystemTrayIcon& tray, Options options, QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_services(services),
      m_handlers(handlers),
      m_reporter(services.reporter()),
      m_prt(mainWindow),
      m_tray(tray),
      m_options(std::move(options)),
      m_desktopNotifier(m_options.notifier ? nullptr : makeDesktopNotifier(tray)),
      m_notifier(m_options.notifier ? m_options.notifier : m_desktopNotifier.get()),
      m_site(new SiteFetcher(m_options.requestTimeout, this)) {
    if (m_options.version.isEmpty())
        m_options.version = appsettings::version();
    m_options.swebUrl =
        withTrailingSlash(m_options.swebUrl.isEmpty() ? appsettings::swebUrl() : m_options.swebUrl);
    if (m_options.installerUrl.isEmpty())
        m_options.installerUrl = appsettings::installerUrl();

    m_version = m_options.version;
    m_errorIcon = m_ctx.getResource(QStringLiteral("icon/error.png"));

    m_services.uploads().connectNew(this, &DashboardWindow::notifyNewUpload);
    m_services.uploads().connectResumed(this, &DashboardWindow::notifyResumedUploads);

    dashboardUi();

    m_updateTimer.start(m_options.updateTimerInterval);
    m_periodicCheckTimer.start(m_options.periodicCheckInterval);

    setupConnection();
    m_popupUpdateOpen = false;
}

DashboardWindow::~DashboardWindow() {
    // The tabs go before the rest of the panel they show in.
    delete m_downloadsTab;
    delete m_uploadsTab;
}

QUrl DashboardWindow::updateUrl() const {
    return QUrl(m_options.swebUrl + dashboardplatform::updatePath(m_options.platform));
}

void DashboardWindow::dashboardUi() {
    m_dashboardFrame = new QFrame(this);
    m_dashboardFrame->setObjectName(QStringLiteral("dashboard_frame"));
    auto* box = new QVBoxLayout(m_dashboardFrame);
    box->setAlignment(Qt::AlignTop);
    box->setContentsMargins(4, 4, 4, 4);

    m_tabView = new SpacerTabWidget;
    m_downloadsTab = new DownloadsTab(m_services.downloaders(), m_services.downloadSettings(),
                                      m_ctx, m_reporter, m_handlers);
    m_uploadsTab = new UploadsTab(m_services.uploads(), m_services.downloadSettings(), m_ctx,
                                  m_reporter, m_handlers);
    m_tabView->addTab(m_downloadsTab, QStringLiteral("Downloads"));
    m_tabView->addTab(m_uploadsTab, QStringLiteral("Uploads"));
    m_tabView->addTab(new QWidget, QStringLiteral("ES"));
    m_tabView->setTabEnabled(2, false);
    m_tabView->addTab(uiHelpTab(), QStringLiteral("Help"));
    box->addWidget(m_tabView);

    box->insertLayout(0, uiHeaderPicto());
    box->insertLayout(0, uiTopBar());
}

QLayout* DashboardWindow::uiTopBar() {
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addStretch();

    auto* account = new QHBoxLayout;
    account->setAlignment(Qt::AlignTop);
    account->addWidget(new QLabel(QStringLiteral("Email:")));
    email = new QLabel;
    account->addWidget(email);
    account->addSpacing(20);
    textSafe =
        new Tsafelabel(m_handlers.desktop, QString(), QString(), QStringLiteral("Account safe"));
    account->addWidget(textSafe);
    bar->addLayout(account);

    auto* empty = new QHBoxLayout;
    empty->setAlignment(Qt::AlignTop);
    bar->addLayout(empty);
    return bar;
}

QLayout* DashboardWindow::uiHeaderPicto() {
    auto* row = new QHBoxLayout;
    m_btnHeaderPicto = new HeaderBanner(
        QStringLiteral("A new TARVOSync version 5 is available. Click here to download."));
    m_btnHeaderPicto->setObjectName(QStringLiteral("btn_header_picto"));
    m_btnHeaderPicto->setStyleSheet(
        QStringLiteral("QPushButton { text-align: center; font-size: 14px; font-weight: bold; }"));
    m_btnHeaderPicto->setFixedHeight(110);
    row->addWidget(m_btnHeaderPicto);
    return row;
}

QWidget* DashboardWindow::uiHelpTab() {
    auto* page = new QWidget;
    auto* container = new TContainerTab;
    page->setLayout(container);

    Help::Targets targets = Help::Targets::fromSettings();
    targets.supportPage = m_options.swebUrl + QStringLiteral("support/help-center");
    m_helpL = new Help(std::move(targets), m_handlers.desktop);
    m_updateLayout = new CheckUpdate;
    container->progressView->setLayout(m_helpL);
    container->infoView->setLayout(m_updateLayout);
    return page;
}

void DashboardWindow::setupConnection() {
    connect(m_tabView, &QTabWidget::currentChanged, this, &DashboardWindow::onTabClicked);
    connect(m_updateLayout, &CheckUpdate::update_now, this, &DashboardWindow::onStartUpdate);
    connect(m_btnHeaderPicto, &QPushButton::clicked, this, &DashboardWindow::onPictoClicked);
    // After the main window's own reaction, which it connected first.
    connect(&m_tray, &QSystemTrayIcon::activated, this, &DashboardWindow::onTrayClicked);
    connect(&m_updateTimer, &QTimer::timeout, this, &DashboardWindow::checkGuiLoadingForUpdate);
    connect(&m_periodicCheckTimer, &QTimer::timeout, this, &DashboardWindow::onPeriodicCheck);
}

void DashboardWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_dashboardFrame->resize(m_prt.width(), m_prt.height());
    const int spacer = m_prt.width() - dashboardplatform::spacerTabOffset(m_options.platform);
    m_tabView->setStyleSheet(
        QStringLiteral("QTabBar::tab:disabled {width: %1px;color: transparent;background: "
                       "transparent;border-right: 0px solid #2196f3;}")
            .arg(spacer) +
        QString::fromLatin1(style::kTabWidget) +
        QStringLiteral("QTabBar::tab {min-width: %1ex;}")
            .arg(dashboardplatform::tabMinWidthEx(m_options.platform)));
}

void DashboardWindow::notifyNewUpload(const UploadRecord& record) {
    guarded(m_reporter, [&] {
        showTrayMessage(QStringLiteral("Upload started in TARVOSync"),
                        QStringLiteral("%1 %2").arg(record.id).arg(record.filename),
                        m_ctx.getResource(QStringLiteral("icon/Icon.png")));
    });
}

void DashboardWindow::notifyResumedUploads(const ResumeSummary& summary) {
    guarded(m_reporter, [&] {
        if (!summary.problems.isEmpty()) {
            QString title =
                QStringLiteral("%1 upload(s) could not continue").arg(summary.problems.size());
            if (summary.resumed > 0)
                title = resumedText(summary.resumed) + QStringLiteral(", ") + title;
            showTrayMessage(title, summary.problems.join(QLatin1Char('\n')), m_errorIcon);
            return;
        }
        showTrayMessage(resumedText(summary.resumed),
                        QStringLiteral("They continue where they stopped."),
                        m_ctx.getResource(QStringLiteral("icon/Icon.png")));
    });
}

QString DashboardWindow::resumedText(int resumed) {
    return resumed == 1 ? QStringLiteral("Resumed 1 upload")
                        : QStringLiteral("Resumed %1 uploads").arg(resumed);
}

void DashboardWindow::showTrayMessage(const QString& title, const QString& text,
                                      const QString& iconFile) {
    m_notifier->notify(title, text, iconFile);
}

void DashboardWindow::getApi(DocumentCallback then) {
    const QUrl url = updateUrl();
    m_site->fetchDocument(
        url, this, [this, url, then = std::move(then)](const SiteFetcher::DocumentResult& result) {
            m_data = result.document;
            if (!result.document) {
                const SiteFetcher::Failure& failure = result.failure;
                if (failure.connection) {
                    tarvolog::logger().error(
                        QStringLiteral("get_api() - %1 - impossible to reach TARVO_URL_UPDATE: "
                                       "%2 ; %3")
                            .arg(failure.kind, url.toString(), failure.text));
                    showTrayMessage(
                        QStringLiteral("ERROR"),
                        QStringLiteral(
                            "connection Error, Make sure you are connected to Internet."),
                        m_errorIcon);
                } else {
                    tarvolog::logger().error(
                        QStringLiteral("get_api() - impossible to reach TARVO_URL_UPDATE: %1 ; %2")
                            .arg(url.toString(), failure.text));
                }
            }
            guarded(m_reporter, [&] { then(m_data); });
        });
}

DashboardWindow::VersionInfo DashboardWindow::getUrlVersion(
    const std::optional<UpdateDocument>& document) {
    return document ? document->version() : VersionInfo{};
}

bool DashboardWindow::isPictoActive(const std::optional<UpdateDocument>& document) {
    return document ? document->pictoActive() : false;
}

QString DashboardWindow::getPictoImageUrl(const std::optional<UpdateDocument>& document) {
    return document ? document->pictoImageUrl() : QString();
}

void DashboardWindow::setPictoFromWeb(const std::optional<UpdateDocument>& document,
                                      std::function<void()> next, std::function<void()> failed) {
    const QString address = getPictoImageUrl(document);
    if (address.isEmpty()) {
        setPictoLogo();
        next();
        return;
    }
    m_site->fetchBody(
        QUrl(address), this,
        [this, next = std::move(next),
         failed = std::move(failed)](const SiteFetcher::BodyResult& result) {
            const bool ok = guarded(m_reporter, [&] {
                if (result.body) {
                    setPictoImage(*result.body);
                    return;
                }
                tarvolog::logger().warning(QStringLiteral("impossible to load distant image: ") +
                                           result.failure.text);
                setPictoLogo();
            });
            ok ? next() : failed();
        });
}

void DashboardWindow::setPictoImage(const QByteArray& body) {
    QBuffer buffer;
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    QImage image;
    if (size.isValid() && qint64(size.width()) * size.height() <= kMaxPictoPixels)
        image = reader.read();
    if (image.isNull())
        tarvolog::logger().warning(
            QStringLiteral("impossible to load distant image: the answer "
                           "is not a picture that can be shown"));
    // A body that is not a picture leaves the banner with its text alone.
    m_btnHeaderPicto->setIcon(image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)));
    m_btnHeaderPicto->setIconSize(kPictoSize);
}

void DashboardWindow::setPictoLogo() {
    m_btnHeaderPicto->setIcon(QIcon(m_ctx.getResource(QStringLiteral("logo.tool.png"))));
    m_btnHeaderPicto->setIconSize(kPictoSize);
}

void DashboardWindow::checkGuiLoadingForUpdate() {
    if (!m_prt.isVisible())
        return;
    m_updateTimer.stop();
    QTimer::singleShot(m_options.firstCheckDelay, this, &DashboardWindow::checkUpdate);
}

void DashboardWindow::checkUpdate() {
    getApi([this](const std::optional<UpdateDocument>& document) { checkUpdateWith(document); });
}

void DashboardWindow::checkUpdateWith(const std::optional<UpdateDocument>& document) {
    // Any difference is an update, an older published version too.
    if (document && getUrlVersion(document).version != m_version)
        askForUpdate();
}

void DashboardWindow::askForUpdate() {
    if (m_popupUpdateOpen)
        return;
    m_popupUpdateOpen = true;
    // The window, the bridge and the fetches go on while the box is open.
    m_handlers.dialogs.ask(
        this,
        {QMessageBox::Question, QStringLiteral("New update available"),
         QStringLiteral("Do you want to install the last version of TarvoSync?\nThis is "
                        "highly recommended to use the last version available with bug "
                        "fixes and improvements"),
         QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes},
        [this](QMessageBox::StandardButton answer) { onUpdateAnswered(answer); });
}

void DashboardWindow::onUpdateAnswered(QMessageBox::StandardButton answer) {
    m_popupUpdateOpen = false;
    if (answer != QMessageBox::Yes)
        return;
    if (dashboardplatform::updatesThroughUpdater(m_options.platform))
        onStartUpdate();
    else
        openDownloadPage();
}

void DashboardWindow::openDownloadPage() {
    m_handlers.desktop.openWebPage(m_options.swebUrl + QStringLiteral("en/download"));
}

void DashboardWindow::onStartUpdate() {
    if (!dashboardplatform::shipsUpdater(m_options.platform)) {
        // No updater ships here: the new version is installed from the download page.
        openDownloadPage();
        return;
    }
    if (m_updateStarting)
        return;
    QString updater;
    // A missing updater fails here, before anything is fetched.
    if (!guarded(m_reporter, [&] {
            updater = m_ctx.getResource(dashboardplatform::updaterResource(m_options.platform));
        }))
        return;
    m_updateStarting = true;
    getApi([this, updater](const std::optional<UpdateDocument>& document) {
        m_updateStarting = false;
        startUpdater(updater, document);
    });
}

void DashboardWindow::startUpdater(const QString& updater,
                                   const std::optional<UpdateDocument>& document) {
    m_fetched = getUrlVersion(document);
    if (m_fetched.version.isEmpty() || m_fetched.version == m_version)
        return;
    checkInstallerAddress(m_fetched.url, m_options.swebUrl);
    const int uploads = runningUploads();
    if (uploads == 0) {
        leaveForUpdate(updater, m_fetched.url);
        return;
    }
    // An upload does not survive the client: the user decides whether it ends now.
    if (m_uploadsQuestionOpen)
        return;
    m_uploadsQuestionOpen = true;
    m_handlers.dialogs.ask(
        this, uploadsRunningQuestion(),
        [this, updater, url = m_fetched.url, uploads](QMessageBox::StandardButton answer) {
            m_uploadsQuestionOpen = false;
            if (answer != QMessageBox::Yes) {
                tarvolog::logger().info(
                    QStringLiteral("DashboardWindow.on_start_update() - the update waits: %1 "
                                   "upload(s) still running")
                        .arg(uploads));
                return;
            }
            guarded(m_reporter, [&] { leaveForUpdate(updater, url); });
        });
}

MessageBoxRequest DashboardWindow::uploadsRunningQuestion() {
    return {QMessageBox::Question, QStringLiteral("Uploads are still running"),
            QStringLiteral("Uploads are still running.\nThey stop if TARVOSync is updated now, "
                           "and have to be sent again from your 3D application.\n\nDo you want "
                           "to update now?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No};
}

int DashboardWindow::runningUploads() const {
    const UploadMap uploads = m_services.uploads().uploads();
    return static_cast<int>(std::count_if(uploads.begin(), uploads.end(), [](const auto& record) {
        return record.status == UploadRecord::kUploading;
    }));
}

void DashboardWindow::leaveForUpdate(const QString& updater, const QString& installerUrl) {
    auto& log = tarvolog::logger();
    // The updater replaces the downloader's program too: every downloader ends first.
    Downloaders& downloaders = m_services.downloaders();
    std::vector<qint64> running;
    for (const qint64 id : downloaders.projectIds())
        if (downloaders.isRunning(id))
            running.push_back(id);
    log.info(QStringLiteral("DashboardWindow.on_start_update() - update to version %1: stopping "
                            "%2 downloader(s)")
                 .arg(m_fetched.version)
                 .arg(running.size()));
    downloaders.stopAll();
    const QString installFolder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    QString error;
    if (!m_handlers.launcher.startDetached(updater, {installFolder, installerUrl}, &error)) {
        // The client stays as it was.
        for (const qint64 id : running)
            downloaders.start(id);
        throw std::runtime_error("the updater could not be started: " + error.toStdString());
    }
    log.info(QStringLiteral("DashboardWindow.on_start_update() - the updater started: quitting "
                            "(%1 upload(s) stop)")
                 .arg(runningUploads()));
    m_prt.close();
    m_handlers.launcher.quit(0);
}

void DashboardWindow::onTabClicked(int index) {
    if (index != kHelpTab)
        return;
    const quint64 generation = ++m_helpGeneration;
    getApi([this, generation](const std::optional<UpdateDocument>& document) {
        if (generation != m_helpGeneration)
            return;  // a later opening of the tab fills the panel
        m_fetched = getUrlVersion(document);
        if (!m_fetched.version.isEmpty() && m_fetched.version != m_version) {
            m_updateLayout->upToDateWidget()->show();
            m_updateLayout->lblVersion()->setText(QStringLiteral("New TARVOSync version <b>") +
                                                  m_fetched.version.toHtmlEscaped() +
                                                  QStringLiteral("</b> is available now, please "
                                                                 "Update."));
            m_updateLayout->log()->setText(m_fetched.changeLog);
        } else {
            m_updateLayout->lblVersion()->setText(QStringLiteral("Your version is up to date."));
            m_updateLayout->upToDateWidget()->hide();
        }
    });
}

void DashboardWindow::onPictoClicked() {
    m_handlers.desktop.openWebPage(m_options.installerUrl);
}

void DashboardWindow::onTrayClicked(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Context)
        refresh();
}

void DashboardWindow::onPeriodicCheck() {
    if (!m_options.trayAvailable())
        refresh();
}

void DashboardWindow::refresh() {
    // One refresh at a time: requests while one waits for the site are covered by it.
    if (m_refreshing)
        return;
    m_refreshing = true;
    getApi([this](const std::optional<UpdateDocument>& document) {
        const auto end = [this] { m_refreshing = false; };
        const bool started = guarded(m_reporter, [&] {
            setPictoFromWeb(
                document,
                [this, document, end] {
                    end();
                    guarded(m_reporter, [&] { checkUpdateWith(document); });
                },
                end);
        });
        if (!started)
            end();
    });
}
