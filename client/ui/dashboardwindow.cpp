#include "ui/dashboardwindow.h"

#include <QBuffer>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>

#include <algorithm>

#include "activity/activitymonitor.h"
#include "activity/activitysettings.h"
#include "app/clientservices.h"
#include "base/appsettings.h"
#include "base/logger.h"
#include "base/resources.h"
#include "base/webaddress.h"
#include "crashreport/crashreporter.h"
#include "crashreport/guardedslot.h"
#include "downloads/downloaders.h"
#include "downloads/downloadsettings.h"
#include "notices/completionnotices.h"
#include "transfers/transfercontroller.h"
#include "ui/accountbar.h"
#include "ui/activitypanel.h"
#include "ui/checkupdate.h"
#include "ui/downloadstab.h"
#include "ui/help.h"
#include "ui/networkpage.h"
#include "ui/transferstatus.h"
#include "ui/uploadstab.h"
#include "ui/widgets/desktop.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/spacertabwidget.h"
#include "ui/widgets/style.h"
#include "ui/widgets/tcontainertab.h"
#include "uploads/uploadingprojects.h"

namespace {

// A picture larger than this many pixels is not decoded (a few kilobytes of PNG can ask for
// gigabytes).
constexpr qint64 kMaxPictoPixels = 4096LL * 4096LL;

// The header banner: a push button that draws its picture on the left and its text, wrapped,
// in the room beside it, so that both stay whole at the window's smallest width.
class HeaderBanner final : public QPushButton {
  public:
    using QPushButton::QPushButton;

  protected:
    // Draws in two passes: the style paints an empty button, then the picture and the wrapped text
    // are placed by hand.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        // With text and icon removed from the option, the style draws just the button itself;
        // otherwise both would appear twice.
        option.text.clear();
        option.icon = QIcon();
        painter.drawControl(QStyle::CE_PushButton, option);

        QRect room = rect().adjusted(8, 6, -8, -6);
        if (!icon().isNull()) {
            const QPixmap picture = icon().pixmap(iconSize());
            // A pixmap for a high-density screen holds more pixels than it covers, so its size is
            // divided by the ratio to get layout units.
            QSize size = picture.size() / picture.devicePixelRatio();
            // Bounding by the picture's own size first means it is shrunk but never enlarged. At
            // the banner's height of 110 the room is 98 high, so a 400x196 picture in a room 800
            // wide is bounded to 400x98 and comes out as 200x98.
            size.scale(size.boundedTo(room.size()), Qt::KeepAspectRatio);
            const QRect place(QPoint(room.left(), room.center().y() - size.height() / 2), size);
            painter.drawPixmap(place, picture);
            // The text takes what is left. QRect::right() is the last column inside, so a picture
            // 200 wide starting at 8 ends at 207 and the text starts at 219.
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
      m_updates(services.updates()),
      m_handlers(handlers),
      m_reporter(services.reporter()),
      m_prt(mainWindow),
      m_tray(tray),
      m_options(std::move(options)),
      m_desktopNotifier(m_options.notifier ? nullptr : makeDesktopNotifier(tray)),
      m_notifier(m_options.notifier ? m_options.notifier : m_desktopNotifier.get()) {
    m_options.swebUrl =
        withTrailingSlash(m_options.swebUrl.isEmpty() ? appsettings::swebUrl() : m_options.swebUrl);
    if (m_options.installerUrl.isEmpty())
        m_options.installerUrl = appsettings::installerUrl();

    m_errorIcon = m_ctx.getResource(QStringLiteral("icon/error.png"));

    m_services.uploads().connectNew(this, &DashboardWindow::notifyNewUpload);
    connect(&m_services.completionNotices(), &CompletionNotices::completed, this,
            &DashboardWindow::notifyCompletions);
    m_services.uploads().connectResumed(this, &DashboardWindow::notifyResumedUploads);

    dashboardUi();

    m_updateTimer.start(m_options.updateTimerInterval);
    m_periodicCheckTimer.start(m_options.periodicCheckInterval);

    setupConnection();
}

// Deleting a child widget removes it from its parent, so the tab widget does not delete these two
// again.
DashboardWindow::~DashboardWindow() {
    // The tabs go before the rest of the panel they show in.
    delete m_downloadsTab;
    delete m_uploadsTab;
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
    // The transfers' caps, schedule and pause, then "Quiet while I work" and the start at log-in:
    // taller than the smallest window's tab, the page scrolls there.
    auto* network = new QScrollArea;
    network->setObjectName(QStringLiteral("network_page"));
    network->setWidgetResizable(true);
    network->setFrameShape(QFrame::NoFrame);
    auto* networkPanel = new QWidget;
    networkPanel->setObjectName(QStringLiteral("network_panel"));
    networkPanel->setAttribute(Qt::WA_StyledBackground);
    auto* networkColumn = new QVBoxLayout(networkPanel);
    networkColumn->setContentsMargins(0, 0, 0, 0);
    networkColumn->addWidget(new NetworkPage(m_services.transfers()));
    networkColumn->addWidget(new ActivityPanel(m_services.activitySettings(), m_services.activity(),
                                               m_services.autostart()));
    network->setWidget(networkPanel);
    m_tabView->addTab(network, QStringLiteral("Network"));
    m_tabView->addTab(new QWidget, QStringLiteral("ES"));
    m_tabView->setTabEnabled(kHelpTab - 1, false);
    m_tabView->addTab(uiHelpTab(), QStringLiteral("Help"));
    box->addWidget(new PausedBanner(m_services.transfers()));
    box->addWidget(m_tabView);

    box->insertLayout(0, uiHeaderPicto());
    box->insertLayout(0, uiTopBar());
}

QLayout* DashboardWindow::uiTopBar() {
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    // What the activity does to the downloads, while it does something.
    m_activityState = new QLabel;
    m_activityState->setObjectName(QStringLiteral("activity_state"));
    m_activityState->setStyleSheet(QStringLiteral("color: #fdb34c;"));
    const auto showActivity = [this] {
        const QString text = activityStateText(m_services.transfers().caps());
        m_activityState->setText(text);
        m_activityState->setVisible(!text.isEmpty());
    };
    showActivity();
    connect(&m_services.transfers(), &TransferController::capsChanged, m_activityState,
            showActivity);
    bar->addWidget(m_activityState, 0, Qt::AlignTop);
    bar->addStretch();

    m_accountBar = new AccountBar(m_services.session(), m_handlers.desktop, m_reporter);
    bar->addWidget(m_accountBar);

    auto* empty = new QHBoxLayout;
    empty->setAlignment(Qt::AlignTop);
    bar->addLayout(empty);
    return bar;
}

QLayout* DashboardWindow::uiHeaderPicto() {
    auto* row = new QHBoxLayout;
    // The text only announces a version the site actually offers (showOffer).
    m_btnHeaderPicto = new HeaderBanner;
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

    // The settings supply the help targets except the support page, which follows the site this
    // window was given.
    Help::Targets targets = Help::Targets::fromSettings();
    targets.supportPage = m_options.swebUrl + QStringLiteral("support/help-center");
    m_helpL = new Help(std::move(targets), m_handlers.desktop);
    m_updateLayout = new CheckUpdate;
    // Each panel is a layout without a widget of its own; setting it on a frame gives its widgets
    // that frame as parent.
    container->progressView->setLayout(m_helpL);
    container->infoView->setLayout(m_updateLayout);
    return page;
}

void DashboardWindow::setupConnection() {
    connect(m_tabView, &QTabWidget::currentChanged, this, &DashboardWindow::onTabClicked);
    connect(m_updateLayout, &CheckUpdate::update_now, &m_updates, &UpdateChecker::startUpdate);
    connect(m_btnHeaderPicto, &QPushButton::clicked, this, &DashboardWindow::onPictoClicked);
    // After the main window's own reaction, which it connected first.
    connect(&m_tray, &QSystemTrayIcon::activated, this, &DashboardWindow::onTrayClicked);
    connect(&m_updateTimer, &QTimer::timeout, this, &DashboardWindow::checkGuiLoadingForUpdate);
    connect(&m_periodicCheckTimer, &QTimer::timeout, this, &DashboardWindow::onPeriodicCheck);

    m_updates.setQuestioner(
        this, [this](const UpdateQuestion& question, const UpdateChecker::Answered& answered) {
            askUser(question, answered);
        });
    connect(&m_updates, &UpdateChecker::siteUnreachable, this, [this] {
        showTrayMessage(
            QStringLiteral("ERROR"),
            QStringLiteral("connection Error, Make sure you are connected to Internet."),
            m_errorIcon);
    });
    connect(&m_updates, &UpdateChecker::bannerPictureArrived, this,
            &DashboardWindow::showBannerPicture);
    connect(&m_updates, &UpdateChecker::offerChanged, this, &DashboardWindow::showOffer);
    showOffer();
    connect(&m_updates, &UpdateChecker::downloadPageRequested, this,
            [this](const QString& page) { m_handlers.desktop.openWebPage(page); });
    // The updater has started: the window closes (it only hides and keeps its size).
    connect(&m_updates, &UpdateChecker::leaving, this, [this] { m_prt.close(); });
}

// The frame takes the main window's size, not this widget's. The spacer's width depends on that
// size too, so the whole style sheet is rebuilt on every resize; the :disabled selector limits the
// width rule to the spacer tab.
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

// Runs for each upload announced by the uploads store; an exception from the icon lookup or the
// notifier goes to the reporter instead of back into the store.
void DashboardWindow::notifyNewUpload(const UploadRecord& record) {
    guarded(m_reporter, [&] {
        showTrayMessage(QStringLiteral("Upload started in TARVOSync"),
                        QStringLiteral("%1 %2").arg(record.id).arg(record.filename),
                        m_ctx.getResource(QStringLiteral("icon/Icon.png")));
    });
}

void DashboardWindow::notifyCompletions(const std::vector<CompletionNotice>& notices) {
    guarded(m_reporter, [&] {
        QStringList texts;
        for (const CompletionNotice& notice : notices)
            texts << notice.text;
        const QString title = notices.size() == 1
                                  ? QStringLiteral("Download complete")
                                  : QStringLiteral("%1 downloads complete").arg(notices.size());
        // A click opens the project's folder; a group's, the folder its projects share, if
        // they share one, else the first one's.
        QString folder = notices.front().folder;
        if (notices.size() > 1) {
            const QString parent = QFileInfo(folder).path();
            const bool shared = std::all_of(notices.begin(), notices.end(), [&](const auto& n) {
                return QFileInfo(n.folder).path() == parent;
            });
            if (shared)
                folder = parent;
        }
        m_notifier->notify(title, texts.join(QLatin1Char('\n')),
                           m_ctx.getResource(QStringLiteral("icon/Icon.png")),
                           [&desktop = m_handlers.desktop, folder] { desktop.openFolder(folder); });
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

QString DashboardWindow::bannerText(const QString& version) {
    return QStringLiteral("A new TARVOSync version %1 is available. Click here to download.")
        .arg(version);
}

void DashboardWindow::showOffer() {
    const std::optional<UpdateChecker::VersionInfo>& offer = m_updates.offer();
    m_btnHeaderPicto->setText(offer ? bannerText(offer->version) : QString());
}

MessageBoxRequest DashboardWindow::questionBox(const UpdateQuestion& question) {
    return {QMessageBox::Question, question.title, question.text,
            QMessageBox::Yes | QMessageBox::No,
            question.yesIsDefault ? QMessageBox::Yes : QMessageBox::No};
}

void DashboardWindow::askUser(const UpdateQuestion& question,
                              const UpdateChecker::Answered& answered) {
    // The window, the bridge and the fetches go on while the box is open.
    m_handlers.dialogs.ask(
        this, questionBox(question),
        [answered](QMessageBox::StandardButton button) { answered(button == QMessageBox::Yes); });
}

void DashboardWindow::showBannerPicture(const UpdateChecker::BannerPicture& picture) {
    if (picture.body)
        setPictoImage(*picture.body);
    else
        setPictoLogo();
}

void DashboardWindow::setPictoImage(const QByteArray& body) {
    QBuffer buffer;
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The reader takes the size from the picture's header without decoding the pixels, so the
    // limit applies before the large allocation.
    const QSize size = reader.size();
    QImage image;
    // The limit is 16,777,216 pixels: 8000x2000 passes, 5000x4000 does not. The product is formed
    // in 64 bits, because 65536x65536 would overflow an int. A format that reports no size is not
    // decoded either.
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
    QTimer::singleShot(m_options.firstCheckDelay, this, [this] { m_updates.check(); });
}

void DashboardWindow::onTabClicked(int index) {
    if (index != kHelpTab)
        return;
    m_updates.readVersion(this, [this](const UpdateChecker::VersionInfo& version, bool offered) {
        if (offered) {
            m_updateLayout->upToDateWidget()->show();
            m_updateLayout->lblVersion()->setText(QStringLiteral("New TARVOSync version <b>") +
                                                  version.version.toHtmlEscaped() +
                                                  QStringLiteral("</b> is available now, please "
                                                                 "Update."));
            m_updateLayout->log()->setText(version.changeLog);
        } else {
            m_updateLayout->lblVersion()->setText(QStringLiteral("Your version is up to date."));
            m_updateLayout->upToDateWidget()->hide();
        }
    });
}

// Opens the installer address from the options, not the one in the fetched document.
void DashboardWindow::onPictoClicked() {
    m_handlers.desktop.openWebPage(m_options.installerUrl);
}

void DashboardWindow::onTrayClicked(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Context)
        m_updates.refresh();
}

void DashboardWindow::onPeriodicCheck() {
    if (!m_options.trayAvailable())
        m_updates.refresh();
}
