/*
 * Tests the dashboard window together with the real client services: a local site server delivers
 * the version documents and pictures, while dialogs, web pages, program starts, tray messages and
 * the user's activity are recorded or faked. The services are built once, on first use, from
 * m_updates and m_activity, and a dashboard is built from m_options, so a test changes these
 * before it calls services(), create() or createShown(). Fetches run on the event loop, so tests
 * wait with settle() before they look at results. A dashboard made by create() belongs to the
 * fixture; createShown() passes it on to the main window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

#include "app/clientservices.h"
#include "base/exceptionhandler.h"
#include "base/resources.h"
#include "bridge/tcpserver.h"
#include "bridge/tests/fixedowners.h"
#include "crashreport/crashreporter.h"
#include "downloads/downloaders.h"
#include "downloads/downloadgraber.h"
#include "fakeactivity.h"
#include "fakes.h"
#include "memorycredentialstore.h"
#include "recordingdesktop.h"
#include "sitetestserver.h"
#include "tabs_testing.h"
#include "transfers/transfercontroller.h"
#include "ui/accountbar.h"
#include "ui/alreadyrunning.h"
#include "ui/checkupdate.h"
#include "ui/dashboardwindow.h"
#include "ui/widgets/tsafelabel.h"
#include "updates/updatechecker.h"
#include "uploads/tests/faketusserver.h"
#include "uploads/uploadingprojects.h"
#include "uploads/uploadregistry.h"

using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

// The paths differ only in the system's folder. kDocPath is the macOS one, matching the platform
// that SetUp() chooses, and is what publish() uses unless told otherwise.
const std::string kDocPath = "api/tarvotools/tarvosync/mac/-.json";
const std::string kWinDocPath = "api/tarvotools/tarvosync/win/-.json";
const std::string kLinuxDocPath = "api/tarvotools/tarvosync/linux/-.json";
const QString kVersion = QStringLiteral("1.4.0");

// How a new version reaches each system, as its updateplatform_<system>.cpp has it.
UpdatePlatform windowsUpdates() {
    return {QString::fromStdString(kWinDocPath), QStringLiteral("updater.exe"), true};
}
UpdatePlatform macUpdates() {
    return {QString::fromStdString(kDocPath), QStringLiteral("updater"), false};
}
UpdatePlatform linuxUpdates() {
    return {QString::fromStdString(kLinuxDocPath), QString(), false};
}

// Exceptions that reached the exception handlers.
class RecordingHandler final : public ExceptionHandler {
  public:
    // Keeps only "type: value", which is enough for tests that count the exceptions or expect
    // none.
    void handle(const QString& type, const QString& value, const StackTrace&) override {
        seen.push_back(type + QStringLiteral(": ") + value);
    }
    std::vector<QString> seen;
};

QString bannerTextFor(const QString& version) {
    return "A new TARVOSync version " + version + " is available. Click here to download.";
}

// An icon may give a pixmap smaller than the size asked for, so the middle is worked out from the
// image's own size.
QRgb centreColour(const QIcon& icon) {
    const QImage image = icon.pixmap(DashboardWindow::kPictoSize).toImage();
    return image.pixel(image.width() / 2, image.height() / 2);
}

// Creates missing folders on the way. Tests also use it to put a file under an updater's name: the
// launcher only records starts, so the content does not matter.
void writePng(const QString& path, Qt::GlobalColor colour) {
    QDir().mkpath(QFileInfo(path).path());
    const std::string png = pngBytes(64, 16, colour);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(png.data(), static_cast<qint64>(png.size()));
}

// Each test gets its own home, resource folder and site. The dashboard is built on the services,
// and the services on the options, so the options have to be final first. At most one of
// m_dashboard and m_shown is meant to be in use: the first owns a dashboard that has not been
// shown, the second only points to one owned by m_mainWindow.
class Dashboard : public ::testing::Test {
  protected:
    void SetUp() override {
        // Where the platform keeps native settings in files, this moves them into the temporary
        // home, away from the settings of whoever runs the tests. It affects only QSettings
        // objects made afterwards, so it comes first.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_home.path());
        installExceptionHandlers({&m_handler});
        writePng(m_resources.filePath("icon/error.png"), Qt::darkRed);
        writePng(m_resources.filePath("icon/Icon.png"), Qt::white);
        // The pictures are told apart by colour: green is the local logo, red the site's marketing
        // picture and blue its dashboard picture. The banner test reads the colour back from the
        // icon.
        writePng(m_resources.filePath("logo.tool.png"), Qt::green);
        m_site.serve("img/marketing.png", pngBytes(545, 110, Qt::red), "image/png");
        m_site.serve("img/dashboard.png", pngBytes(545, 110, Qt::blue), "image/png");
        m_options.platform = Platform::MacOS;
        m_updates.platform = macUpdates();
        m_updates.swebUrl = m_site.baseUrl();
        m_updates.requestTimeout = 5s;
        m_options.swebUrl = m_site.baseUrl();
        m_options.installerUrl =
            QStringLiteral("https://code.test/releases/download/5.1.11/tarvosync-5.1.11-setup.exe");
        // The window's visibility is polled every 10 ms and the check follows without delay, so
        // the first check comes almost at once after the window is shown.
        m_options.updateTimerInterval = 10ms;
        m_options.firstCheckDelay = 0ms;
    }
    void TearDown() override {
        // A dashboard that the fixture still owns goes before the services it was built on.
        m_dashboard.reset();
        m_services.reset();
        // m_handler dies with the fixture, so it must not stay installed.
        installExceptionHandlers({});
        qunsetenv("FAKE_GRABER_SCRIPT");
    }

    // The project's downloader running: the scripted stand-in, under the downloader's name,
    // waiting until it is stopped.
    void runDownloader(qint64 id) {
        // The copy carries the real downloader's file name because downloaderProcesses() finds
        // child processes by that name.
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(FAKE_GRABER_PATH), m_resources.filePath(graberFileName())));
        QFile script(m_resources.filePath("script"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("sleep 60000\n");
        script.close();
        // Set before the start, since the child takes its environment from this process at that
        // moment. TearDown() removes it again.
        qputenv("FAKE_GRABER_SCRIPT", script.fileName().toUtf8());
        Downloaders& downloaders = services().downloaders();
        // The project has to be known to the downloaders before start() can be asked for its id.
        downloaders.merge(
            tabs_testing::answer(tabs_testing::Json::array({tabs_testing::project(id)})));
        downloaders.start(id);
        ASSERT_TRUE(QTest::qWaitFor([] { return downloaderProcesses() == 1; }, 10000));
    }
    // Counts the processes themselves and not the downloaders' own records, so a test notices when
    // one has really ended.
    static size_t downloaderProcesses() {
        return tabs_testing::childProcesses(graberFileName()).size();
    }
    // An upload whose transfer is under way.
    void uploadRunning() {
        // No bytes are sent: a record in the registry is enough to count as a running upload, and
        // its status is later found to be kUploading.
        UploadRecord record;
        record.id = 4821;
        record.filename = QStringLiteral("scene.vu3");
        record.fileSize = 100;
        record.uuid = QStringLiteral("8d1f6a52-0000-4000-8000-000000000001");
        services().uploads().registry().add(record);
    }
    // An update start on Windows with version 1.5.0 published.
    DashboardWindow& createForUpdate() {
        // The system is set twice, for the window and for the updates. The second setting counts
        // only while the services do not exist yet; a test that has used services() earlier must
        // have set m_updates.platform itself.
        m_options.platform = Platform::Windows;
        m_updates.platform = windowsUpdates();
        writePng(m_resources.filePath("updater.exe"), Qt::black);
        publish(document("1.5.0"), kWinDocPath);
        return create();
    }
    // The published document; a null member is left out.
    Json document(const QString& version, bool marketing = false) const {
        // Both pictures are named in every document; the marketing argument only changes the
        // active flag that decides between them. The installer address is the same for each
        // version, so tests can compare it literally.
        return {{"tarvochecker",
                 {{"last_version", version.toStdString()},
                  {"url", "https://www.site.test/installer/TARVOSync-setup.exe"},
                  {"last_changelog", "<ul><li>Faster downloads</li></ul>"}}},
                {"marketing",
                 {{"active", marketing}, {"img", m_site.url("img/marketing.png").toStdString()}}},
                {"dashboard", {{"img", m_site.url("img/dashboard.png").toStdString()}}}};
    }
    // Can be called again during a test: the next fetch then gets the new document, which is how a
    // version is replaced or withdrawn.
    void publish(const Json& doc, const std::string& path = kDocPath) {
        m_site.serve(path, doc.dump());
    }

    // The services as the client makes them, with any free port for the plugin bridge.
    ClientServices::Options servicesOptions() {
        ClientServices::Options options;
        options.credentialStore = std::make_unique<MemoryCredentialStore>();
        // This address differs from m_site's, so requests sent to it do not enter the request
        // counts that tests compare.
        options.swebUrl = QStringLiteral("http://127.0.0.1:9/");
        options.version = kVersion;
        options.bridgePort = 0;
        options.updates = m_updates;
        auto launcher = std::make_unique<RecordingLauncher>();
        // The services will own the launcher, so a plain pointer is kept before it is moved away.
        // Each call makes a new launcher and points m_launcher to it, also when a test builds a
        // second ClientServices.
        m_launcher = launcher.get();
        options.launcher = std::move(launcher);
        auto activity = std::make_unique<FakeActivitySource>();
        // The sample is taken over here, when the services are made; changing m_activity later has
        // no effect on them.
        activity->next = m_activity;
        options.activitySource = std::move(activity);
        return options;
    }
    // Made on first use and then kept for the whole test, so dashboards created one after the
    // other share the same update state.
    ClientServices& services() {
        if (!m_services)
            m_services =
                std::make_unique<ClientServices>(m_resourceLookup, m_reporter, servicesOptions());
        return *m_services;
    }
    UpdateChecker& updates() { return services().updates(); }
    // When a dashboard already exists, the new one is constructed before the old one is destroyed.
    // Tests that must not have both at once reset m_dashboard first.
    DashboardWindow& create() {
        m_options.notifier = &m_notifier;
        m_dashboard = std::make_unique<DashboardWindow>(m_resourceLookup, services(), handlers(),
                                                        m_mainWindow, m_tray, m_options);
        return *m_dashboard;
    }
    // Shows the main window with the dashboard as its panel, as after a login.
    DashboardWindow& createShown(bool waitForFirstCheck = true) {
        DashboardWindow& dashboard = create();
        // The main window takes ownership of its central widget. Without release() the dashboard
        // would be deleted twice, and afterwards it can be reached only through m_shown.
        m_mainWindow.setCentralWidget(m_dashboard.release());
        m_shown = &dashboard;
        m_mainWindow.resize(884, 530);
        m_mainWindow.show();
        // The first check starts once the window is seen visible.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dashboard.updateTimer().isActive(); }, 10000));
        // The timer has stopped, but the check itself may need another turn of the event loop.
        // Without it settle() could find nothing pending and return before the first fetch had
        // begun.
        QCoreApplication::processEvents();
        // A test with a site that never answers passes false, because this wait would run into its
        // 10-second limit.
        if (waitForFirstCheck) {
            EXPECT_TRUE(settle());
        }
        return dashboard;
    }
    // After createShown() m_dashboard is empty, so the shown one is looked at first.
    DashboardWindow& dashboard() { return m_shown ? *m_shown : *m_dashboard; }

    // Picks the update and upload questions out of everything recorded and leaves warnings aside.
    // The result is a copy, so boxes that open later do not change it.
    std::vector<RecordingDialogs::Box> questions() const {
        std::vector<RecordingDialogs::Box> found;
        for (const auto& box : m_boxes.boxes)
            if (box.request.icon == QMessageBox::Question)
                found.push_back(box);
        return found;
    }

    // Runs the event loop until every fetch has ended.
    bool settle() {
        // Returns at once when nothing is pending, so whatever starts the fetch must already have
        // run. False means that a fetch was still open after 10 seconds.
        return QTest::qWaitFor([this] { return updates().pendingFetches() == 0; }, 10000);
    }
    void trayClick() {
        // The signal is emitted directly because the offscreen desktop has no tray icon to click.
        emit m_tray.activated(QSystemTrayIcon::Trigger);
        ASSERT_TRUE(settle());
    }
    void clickTab(int index) {
        // A mouse click on the bar, since changing the current index from code would not emit the
        // tab bar's click signal.
        QTabBar* bar = dashboard().tabView()->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    }

    QTemporaryDir m_home;
    QTemporaryDir m_resourceDir;
    // Both this and the lookup below are initialised from m_resourceDir, which must stay declared
    // before them.
    QDir m_resources{m_resourceDir.path()};
    FolderResources m_resourceLookup{{m_resourceDir.path()}};
    RecordingHandler m_handler;
    SiteTestServer m_site;
    // What the dashboard hands on goes to the exception handlers (m_handler), as in the client.
    ClientCrashReporter m_reporter;
    // What the user is doing, as the services' activity source says it.
    ActivitySample m_activity{
        ActivitySample::Status::Ok, {}, {}, std::chrono::milliseconds(0), false};
    std::unique_ptr<ClientServices> m_services;
    QMainWindow m_mainWindow;
    QSystemTrayIcon m_tray;
    RecordingDesktop m_desktop;
    // Null until servicesOptions() has run, and valid only as long as the services that own the
    // launcher.
    RecordingLauncher* m_launcher = nullptr;  // the services'
    DesktopHandlers handlers() { return {m_desktop, m_boxes}; }
    RecordingDialogs m_boxes;
    RecordingNotifier m_notifier;
    // Read by each create(), so it may change between two dashboards of one test, unlike
    // m_updates, which is taken over once with the services.
    DashboardWindow::Options m_options;
    UpdateChecker::Options m_updates;
    std::unique_ptr<DashboardWindow> m_dashboard;
    DashboardWindow* m_shown = nullptr;
};

}  // namespace

TEST_F(Dashboard, BuildsItsPanelsInOrder) {
    DashboardWindow& d = create();
    QTabWidget* tabs = d.tabView();
    ASSERT_EQ(tabs->count(), 5);
    const QStringList labels = {"Downloads", "Uploads", "Network", "ES", "Help"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(tabs->tabText(i), labels[i]);
    // The fourth tab is the disabled spacer that pushes Help to the end of the bar; its style
    // makes it transparent.
    EXPECT_FALSE(tabs->isTabEnabled(3));
    EXPECT_EQ(DashboardWindow::kHelpTab, 4);
    EXPECT_EQ(d.dashboardFrame()->objectName(), "dashboard_frame");
    EXPECT_EQ(d.btnHeaderPicto()->text(), "") << "no version is offered yet";
    EXPECT_EQ(d.btnHeaderPicto()->height(), 110);
    EXPECT_TRUE(d.btnHeaderPicto()->icon().isNull());
    EXPECT_TRUE(d.accountBar()->emailLabel()->text().isEmpty());
    EXPECT_EQ(d.accountBar()->safeLabel()->toolTip(), "Account safe");
    EXPECT_TRUE(services().ownsBridgePort());
    EXPECT_TRUE(d.updateTimer().isActive());
    // The 10 ms come from updateTimerInterval. The timer is still running because the main window
    // has not been shown.
    EXPECT_EQ(d.updateTimer().interval(), 10);
    EXPECT_FALSE(updates().questionOpen());
    EXPECT_EQ(updates().documentUrl().toString(), m_site.url(kDocPath));
}

TEST_F(Dashboard, TheFirstCheckWaitsForTheMainWindow) {
    publish(document("1.5.0"));
    create();
    // 100 ms are about ten turns of the 10 ms timer, so the window's visibility has been looked at
    // repeatedly and found missing.
    QTest::qWait(100);
    EXPECT_EQ(m_site.requests(), 0);
    EXPECT_TRUE(dashboard().updateTimer().isActive());

    // Done by hand instead of through createShown(), because the dashboard already exists. m_shown
    // stays null, which is why the window is searched for it below.
    m_mainWindow.setCentralWidget(m_dashboard.release());
    m_mainWindow.show();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !m_boxes.boxes.empty(); }, 10000));
    auto* shown = m_mainWindow.findChild<DashboardWindow*>();
    EXPECT_FALSE(shown->updateTimer().isActive());
    // One document fetch in total: the timer has stopped and does not repeat the check.
    EXPECT_EQ(m_site.hits(kDocPath), 1);
    const RecordingDialogs::Box& box = m_boxes.boxes[0];
    EXPECT_EQ(box.parent, shown);
    EXPECT_EQ(box.request.icon, QMessageBox::Question);
    EXPECT_EQ(box.request.title, "New update available");
    EXPECT_EQ(box.request.text,
              "Do you want to install the last version of TarvoSync?\nThis is highly recommended "
              "to use the last version available with bug fixes and improvements");
    EXPECT_EQ(box.request.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.request.defaultButton, QMessageBox::Yes);
}

// The question waits for the user without holding the window: the Help tab still fetches and
// fills while it is open, and the answer's effect comes only with the answer.
TEST_F(Dashboard, TheUpdateQuestionLeavesTheWindowWorkingUntilItIsAnswered) {
    publish(document("1.5.0"));
    // The box stays open until answerHeld(), which gives the test time to use the window in
    // between.
    m_boxes.holdAnswers = true;
    DashboardWindow& d = createShown();
    ASSERT_EQ(questions().size(), 1u);
    EXPECT_TRUE(updates().questionOpen());

    clickTab(DashboardWindow::kHelpTab);
    ASSERT_TRUE(settle());
    EXPECT_EQ(d.updateLayout()->lblVersion()->text(),
              "New TARVOSync version <b>1.5.0</b> is available now, please Update.");
    // The tab has been filled, yet no page has opened, because the question still has no answer.
    EXPECT_TRUE(m_desktop.webPages.empty());

    m_boxes.answerHeld(QMessageBox::Yes);
    EXPECT_FALSE(updates().questionOpen());
    ASSERT_EQ(m_desktop.webPages.size(), 1);
    // On the macOS setup Yes leads to the site's download page.
    EXPECT_EQ(m_desktop.webPages[0].toString(), m_site.url("en/download"));
}

// The site publishes documents for Windows and macOS only: a Linux client has nothing to offer,
// at start, on a tray click or in the Help tab.
TEST_F(Dashboard, WithoutALinuxDocumentThereIsNoOffer) {
    m_options.platform = Platform::Linux;
    m_updates.platform = linuxUpdates();
    publish(document("1.5.0"), kDocPath);
    publish(document("1.5.0"), kWinDocPath);
    DashboardWindow& d = createShown();
    trayClick();
    clickTab(DashboardWindow::kHelpTab);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(questions().empty());
    EXPECT_TRUE(m_notifier.messages.empty());
    EXPECT_EQ(d.updateLayout()->lblVersion()->text(), "Your version is up to date.");
    EXPECT_FALSE(d.updateLayout()->upToDateWidget()->isVisible());
    // One request each from the first check, the tray click and the Help tab.
    EXPECT_EQ(m_site.hits(kLinuxDocPath), 3);
    // A missing Linux document is not replaced by that of another system, although both of those
    // offer 1.5.0.
    EXPECT_EQ(m_site.hits(kDocPath), 0);

    // The counter-check: with a Linux document in place the same click brings the question, so the
    // silence before came from the missing document alone.
    publish(document("1.5.0"), kLinuxDocPath);
    trayClick();
    EXPECT_EQ(questions().size(), 1u);
}

// No updater ships for Linux: the new version comes from the download page.
TEST_F(Dashboard, OnLinuxYesAndUpdateOpenTheDownloadPage) {
    m_options.platform = Platform::Linux;
    m_updates.platform = linuxUpdates();
    // A file with an updater's name lies ready to show that Linux does not start it even when it
    // is there.
    writePng(m_resources.filePath("updater"), Qt::black);
    publish(document("1.5.0"), kLinuxDocPath);
    m_boxes.answer = QMessageBox::Yes;
    DashboardWindow& d = createShown();
    ASSERT_EQ(questions().size(), 1u);
    clickTab(DashboardWindow::kHelpTab);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(d.updateLayout()->btnUpdate()->isVisible());
    QTest::mouseClick(d.updateLayout()->btnUpdate(), Qt::LeftButton);
    ASSERT_TRUE(settle());
    const QUrl downloadPage(m_site.url("en/download"));
    // The same page twice: once for Yes in the question and once for the Update button.
    EXPECT_EQ(m_desktop.webPages, (QList<QUrl>{downloadPage, downloadPage}));
    EXPECT_TRUE(m_launcher->launches.empty());
    EXPECT_TRUE(m_launcher->quits.empty());
    EXPECT_TRUE(m_mainWindow.isVisible());
}

TEST_F(Dashboard, YesOnWindowsStartsTheUpdaterAndEnds) {
    m_options.platform = Platform::Windows;
    m_updates.platform = windowsUpdates();
    writePng(m_resources.filePath("updater.exe"), Qt::black);
    publish(document("1.5.0"), kWinDocPath);
    m_boxes.answer = QMessageBox::Yes;
    createShown();
    ASSERT_EQ(questions().size(), 1u);
    ASSERT_EQ(m_launcher->launches.size(), 1u);
    EXPECT_EQ(m_launcher->launches[0].program, m_resources.filePath("updater.exe"));
    // The updater gets the folder of the running program, with the system's own separators, and
    // then the installer address from the published document. Changing the order or the form
    // breaks what the updater is handed.
    EXPECT_EQ(m_launcher->launches[0].arguments,
              QStringList({QDir::toNativeSeparators(QCoreApplication::applicationDirPath()),
                           "https://www.site.test/installer/TARVOSync-setup.exe"}));
    // The window closes and the client asks to end with code 0. The recording launcher only notes
    // the request, otherwise the test process would end here.
    EXPECT_FALSE(m_mainWindow.isVisible());
    EXPECT_EQ(m_launcher->quits, std::vector<int>{0});
    EXPECT_TRUE(m_desktop.webPages.empty());
}

// An upload does not survive the client: the update asks first, and No keeps everything.
TEST_F(Dashboard, AnUpdateWithUploadsRunningAsksFirst) {
    TestLog log;
    m_updates.platform = windowsUpdates();  // the services are made with the first downloader
    runDownloader(4821);
    uploadRunning();
    // Keeps the question open, so that the second startUpdate() meets it unanswered.
    m_boxes.holdAnswers = true;
    DashboardWindow& d = createForUpdate();
    updates().startUpdate();
    ASSERT_TRUE(settle());
    updates().startUpdate();  // a second click while the question is open
    ASSERT_TRUE(settle());
    // The second click opened no further box: a single answer is awaited.
    ASSERT_EQ(m_boxes.heldCount(), 1);
    const std::vector<RecordingDialogs::Box> asked = questions();
    ASSERT_EQ(asked.size(), 1u);
    const RecordingDialogs::Box& box = asked[0];
    EXPECT_EQ(box.parent, &d);
    EXPECT_EQ(box.request.title, "Uploads are still running");
    EXPECT_EQ(box.request.text,
              "Uploads are still running.\nThey stop if TARVOSync is updated now, and have to be "
              "sent again from your 3D application.\n\nDo you want to update now?");
    EXPECT_EQ(box.request.buttons, QMessageBox::Yes | QMessageBox::No);
    // No is the default here, unlike in the offer of a new version, so pressing Enter without
    // reading does not stop the uploads.
    EXPECT_EQ(box.request.defaultButton, QMessageBox::No);
    EXPECT_TRUE(m_launcher->launches.empty()) << "nothing before the answer";

    m_boxes.answerHeld(QMessageBox::No);
    // Leaves time for a late start or quit to show up before the test claims that there was none.
    QTest::qWait(100);
    EXPECT_TRUE(m_launcher->launches.empty());
    EXPECT_TRUE(m_launcher->quits.empty());
    // No leaves the downloader's process alive as well, not just the upload.
    EXPECT_EQ(downloaderProcesses(), 1u);
    EXPECT_TRUE(services().downloaders().isRunning(4821));
    EXPECT_EQ(services().uploads().uploads().begin()->status, UploadRecord::kUploading);
    // Logged once although startUpdate() was called twice.
    EXPECT_EQ(log.count("DashboardWindow.on_start_update() - the update waits: 1 upload(s) still "
                        "running"),
              1);
    EXPECT_TRUE(m_handler.seen.empty());
}

TEST_F(Dashboard, HelpTabShowsTheVersionLine) {
    DashboardWindow& d = createShown();
    CheckUpdate* panel = d.updateLayout();

    // Published only after the first check has ended, so no question is open and the version line
    // comes from the tab's own fetch.
    publish(document("1.5.0"));
    clickTab(DashboardWindow::kHelpTab);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(panel->upToDateWidget()->isVisible());
    EXPECT_EQ(panel->lblVersion()->text(),
              "New TARVOSync version <b>1.5.0</b> is available now, please Update.");
    EXPECT_EQ(panel->log()->text(), "<ul><li>Faster downloads</li></ul>");
    EXPECT_EQ(updates().fetchedVersion().url,
              "https://www.site.test/installer/TARVOSync-setup.exe");

    publish(document(kVersion));
    // Leaves Help and comes back, because the click on that tab is what fetches the document
    // again.
    clickTab(0);
    clickTab(DashboardWindow::kHelpTab);
    ASSERT_TRUE(settle());
    EXPECT_EQ(panel->lblVersion()->text(), "Your version is up to date.");
    // The part with the changelog disappears again once the running version is the published one.
    EXPECT_FALSE(panel->upToDateWidget()->isVisible());
}

// Every published version other than the running one is offered, older ones too, and the
// versions are compared as written: "1.3.9" is not taken for newer than "1.10.0", nor "1.0.0"
// for older, and "1.10" is not the same text as "1.10.0".
TEST_F(Dashboard, HelpTabOffersEveryVersionWrittenOtherwise) {
    // Set before createShown() builds the services, which take m_updates over at that moment.
    m_updates.version = QStringLiteral("1.10.0");
    DashboardWindow& d = createShown();
    CheckUpdate* panel = d.updateLayout();
    // The last case repeats the first, to show that an offer is taken back after versions that
    // were offered.
    const std::pair<QString, bool> cases[] = {
        {"1.10.0", false}, {"1.3.9", true}, {"1.0.0", true},
        {"1.11.0", true},  {"1.10", true},  {"1.10.0", false},
    };
    // All cases run against the same window, so each one also checks the change from the line
    // shown before.
    for (const auto& [published, offered] : cases) {
        SCOPED_TRACE(published.toStdString());
        publish(document(published));
        clickTab(0);
        clickTab(DashboardWindow::kHelpTab);
        ASSERT_TRUE(settle());
        EXPECT_EQ(panel->lblVersion()->text(), offered
                                                   ? "New TARVOSync version <b>" + published +
                                                         "</b> is available now, please Update."
                                                   : QStringLiteral("Your version is up to date."));
        EXPECT_EQ(panel->upToDateWidget()->isVisible(), offered);
    }
}

TEST_F(Dashboard, HelpTabWithTheSiteUnreachable) {
    TestLog log;
    QTcpServer probe;
    // Listening for a moment yields a port that was free. After close() nobody answers there, so
    // connections are refused at once and do not have to wait for the timeout.
    probe.listen(QHostAddress::LocalHost);
    m_updates.swebUrl = QStringLiteral("http://127.0.0.1:%1/").arg(probe.serverPort());
    probe.close();
    DashboardWindow& d = createShown();
    EXPECT_EQ(m_notifier.messages.size(), 1u) << "from the first check";
    // Removes the first check's message, so that the one expected below can only come from the
    // tab.
    m_notifier.messages.clear();

    clickTab(DashboardWindow::kHelpTab);
    ASSERT_TRUE(settle());
    EXPECT_EQ(d.updateLayout()->lblVersion()->text(), "Your version is up to date.");
    EXPECT_FALSE(d.updateLayout()->upToDateWidget()->isVisible());
    // An unreachable site counts as up to date in the tab; the user learns of the failure through
    // the tray message.
    EXPECT_EQ(m_notifier.messages,
              std::vector<QString>{"ERROR | connection Error, Make sure you are connected to "
                                   "Internet."});
    EXPECT_EQ(log.count(" - ERROR - get_api() - ConnectionRefusedError - impossible to reach "
                        "TARVO_URL_UPDATE: " +
                        updates().documentUrl().toString() + " ; "),
              2);  // the first check and the tab
    // No document has ever arrived, so there is no data to compare a version with.
    EXPECT_TRUE(updates().data() == std::nullopt);
}

TEST_F(Dashboard, ADocumentThatIsNotJsonIsLoggedWithoutATrayMessage) {
    TestLog log;
    m_site.serve(kDocPath, "<html>maintenance</html>", "text/html");
    DashboardWindow& d = create();
    // Called directly on a hidden dashboard: the first check never starts there, so exactly one
    // fetch is made and one line is logged.
    d.onTabClicked(DashboardWindow::kHelpTab);
    ASSERT_TRUE(settle());
    // The site did answer, so the message about the missing connection would mislead. The log line
    // likewise names no connection error.
    EXPECT_TRUE(m_notifier.messages.empty());
    EXPECT_EQ(log.count(" - ERROR - get_api() - impossible to reach TARVO_URL_UPDATE: " +
                        updates().documentUrl().toString() + " ; "),
              1);
    EXPECT_EQ(d.updateLayout()->lblVersion()->text(), "Your version is up to date.");
}

TEST_F(Dashboard, OtherTabsMakeNoRequest) {
    createShown();
    // createShown() has already waited for the first check, so the count stands still from here
    // unless a tab click adds to it.
    const int before = m_site.requests();
    clickTab(1);
    clickTab(0);
    // A fetch would begin on the event loop, so the loop runs for a while before the counts are
    // compared.
    QTest::qWait(50);
    EXPECT_EQ(m_site.requests(), before);
}

TEST_F(Dashboard, TheBannerShowsThePictureTheDocumentNames) {
    TestLog log;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QRgb colour;  // 0: no icon at all
        int warnings;
    };
    // Three outcomes besides the site's pictures: a picture that cannot be fetched gives the local
    // green logo and a warning, a missing document gives the logo without one, and data that is
    // not a picture leaves no icon at all. qRgb() sets full opacity, so no listed colour can equal
    // the 0 that stands for no icon.
    const Case cases[] = {
        {"standard picture", [&] { publish(document(kVersion, false)); }, qRgb(0, 0, 255), 0},
        {"marketing picture", [&] { publish(document(kVersion, true)); }, qRgb(255, 0, 0), 0},
        {"picture missing",
         [&] {
             Json doc = document(kVersion);
             doc["dashboard"]["img"] = m_site.url("img/gone.png").toStdString();
             publish(doc);
         },
         qRgb(0, 255, 0), 1},
        {"no document", [&] { m_site.remove(kDocPath); }, qRgb(0, 255, 0), 0},
        {"not a picture",
         [&] {
             Json doc = document(kVersion);
             doc["dashboard"]["img"] = m_site.url(kDocPath).toStdString();
             publish(doc);
         },
         0, 1},
    };
    // Created without being shown, so the first check stays out of it and every fetch comes from
    // trayClick().
    DashboardWindow& d = create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log grows through all cases, so only the difference belongs to the current one.
        const int warningsBefore = log.count(" - WARNING - impossible to load distant image: ");
        c.arrange();
        trayClick();
        const QIcon icon = d.btnHeaderPicto()->icon();
        if (c.colour == 0) {
            EXPECT_TRUE(icon.isNull());
        } else {
            ASSERT_FALSE(icon.isNull());
            EXPECT_EQ(centreColour(icon), c.colour);
        }
        EXPECT_EQ(d.btnHeaderPicto()->iconSize(), DashboardWindow::kPictoSize);
        EXPECT_EQ(d.btnHeaderPicto()->text(), "") << "our own version is published";
        EXPECT_EQ(log.count(" - WARNING - impossible to load distant image: ") - warningsBefore,
                  c.warnings);
    }
    // The documents name the running version or are missing, so none of the clicks leads to a
    // question.
    EXPECT_TRUE(m_boxes.boxes.empty());
    EXPECT_TRUE(m_handler.seen.empty());
}

// The banner announces a new version only while the site offers one, and names it; otherwise
// it is the site's picture alone, or empty.
TEST_F(Dashboard, TheBannerAnnouncesOnlyAnOfferedVersion) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString text;
    };
    // The order carries meaning: the unreachable site comes right after 1.5.0, which shows that a
    // failed fetch keeps the last offer, and the running version at the end shows that a
    // successful one withdraws it.
    const Case cases[] = {
        {"our own version", [&] { publish(document(kVersion)); }, ""},
        {"a newer one", [&] { publish(document("1.5.0")); },
         "A new TARVOSync version 1.5.0 is available. Click here to download."},
        {"the site unreachable: the offer stands", [&] { m_site.remove(kDocPath); },
         "A new TARVOSync version 1.5.0 is available. Click here to download."},
        {"an older one", [&] { publish(document("1.3.9")); },
         "A new TARVOSync version 1.3.9 is available. Click here to download."},
        {"ours again", [&] { publish(document(kVersion)); }, ""},
    };
    DashboardWindow& d = create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        trayClick();
        EXPECT_EQ(d.btnHeaderPicto()->text(), c.text);
    }
    // A dashboard made while a version is offered announces it from the start.
    publish(document("1.5.0"));
    // Fetches through the services, without a tray click, so that they know of the offer before
    // the next dashboard exists.
    updates().check();
    ASSERT_TRUE(settle());
    // The services outlive the window and keep the offer, so the new banner has its text straight
    // after construction, before any further fetch.
    m_dashboard.reset();
    EXPECT_EQ(create().btnHeaderPicto()->text(), bannerTextFor("1.5.0"));
}

TEST_F(Dashboard, ADocumentWithoutMarketingChangesNothing) {
    Json doc = document("1.5.0");
    doc.erase("marketing");
    publish(doc);
    DashboardWindow& d = create();
    trayClick();
    // The missing member ends the handling of the document with one reported exception. The icon
    // stays empty and 1.5.0 is not offered, although the document names it.
    EXPECT_EQ(m_handler.seen.size(), 1u);
    EXPECT_TRUE(d.btnHeaderPicto()->icon().isNull());
    EXPECT_TRUE(m_boxes.boxes.empty()) << "the check comes after the picture";
    EXPECT_EQ(m_site.hits("img/dashboard.png"), 0);
}

TEST_F(Dashboard, ATrayClickSetsThePictureThenOffersTheUpdate) {
    publish(document("1.5.0", true));
    DashboardWindow& d = create();
    bool pictureBeforeOffer = false;
    // Runs while the question is open and notes whether the banner already has its picture;
    // looking afterwards could not tell the order.
    m_boxes.whileOpen = [&] { pictureBeforeOffer = !d.btnHeaderPicto()->icon().isNull(); };
    trayClick();
    ASSERT_EQ(questions().size(), 1u);
    EXPECT_TRUE(pictureBeforeOffer);
    EXPECT_EQ(m_site.hits("img/marketing.png"), 1);
    // One fetched document serves both the picture and the offer.
    EXPECT_EQ(m_site.hits(kDocPath), 1);

    // The context-menu gesture only opens the menu.
    const int requests = m_site.requests();
    emit m_tray.activated(QSystemTrayIcon::Context);
    QTest::qWait(50);
    EXPECT_EQ(m_site.requests(), requests);
}

TEST_F(Dashboard, TrayClicksWithTheQuestionOpenGiveOneBox) {
    publish(document("1.5.0"));
    create();
    // Two more clicks arrive while the first question is still open, each waiting for its own
    // fetch.
    m_boxes.whileOpen = [&] {
        trayClick();
        trayClick();
    };
    trayClick();
    EXPECT_EQ(questions().size(), 1u);
    // The click outside and the two inside each fetch the document, but only the first may open a
    // box.
    EXPECT_EQ(m_site.hits(kDocPath), 3);
    EXPECT_FALSE(updates().questionOpen());
    // Once the question has been answered, a new click may ask again; the guard lasts only as long
    // as the box.
    trayClick();
    EXPECT_EQ(questions().size(), 2u);
}

// The fetches run on the event loop: a site that never answers leaves the window working.
TEST_F(Dashboard, ASilentSiteFreezesNothing) {
    // Takes connections and never answers, so fetches neither succeed nor fail during the test.
    SilentServer silent;
    m_updates.swebUrl = silent.baseUrl();
    // Far longer than the waits below, so that no fetch ends by timeout and lowers the count of
    // three.
    m_updates.requestTimeout = 60s;
    // Does not wait for the first check, which cannot finish here.
    DashboardWindow& d = createShown(false);
    emit m_tray.activated(QSystemTrayIcon::Trigger);
    clickTab(DashboardWindow::kHelpTab);
    // The first check, the tray's refresh and the Help tab all wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.connections() == 3; }, 10000));
    EXPECT_EQ(updates().pendingFetches(), 3);

    clickTab(1);
    EXPECT_EQ(d.tabView()->currentIndex(), 1);
    // The banner's address comes from the options, so it works although no document has arrived.
    QTest::mouseClick(d.btnHeaderPicto(), Qt::LeftButton);
    ASSERT_EQ(m_desktop.webPages.size(), 1);
    EXPECT_EQ(m_desktop.webPages[0].toString(), m_options.installerUrl);
    EXPECT_EQ(updates().pendingFetches(), 3) << "the fetches still wait";
}

TEST_F(Dashboard, TheBannerOpensTheInstallerPage) {
    publish(document(kVersion, true));
    DashboardWindow& d = createShown();
    trayClick();
    QTest::mouseClick(d.btnHeaderPicto(), Qt::LeftButton);
    ASSERT_EQ(m_desktop.webPages.size(), 1);
    // The page is the one from the options, neither the address in the document nor anything tied
    // to the marketing picture.
    EXPECT_EQ(m_desktop.webPages[0].toString(), m_options.installerUrl);
}

TEST_F(Dashboard, TheSpacerTabFillsTheBarPerSystem) {
    struct Case {
        Platform platform;
        int width;
        QString spacer;
        QString minWidth;
    };
    // The spacer takes what the other tabs leave over: 884 - 622 = 262 pixels remain for them on
    // Windows, 884 - 532 = 352 on macOS and 1000 - 598 = 402 on Linux.
    const Case cases[] = {
        {Platform::Windows, 884, "width: 622px;", "min-width: 25ex;"},
        {Platform::MacOS, 884, "width: 532px;", "min-width: 15ex;"},
        {Platform::Linux, 1000, "width: 598px;", "min-width: 15ex;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        m_options.platform = c.platform;
        // Each case has its own host, whose width decides the spacer. The host owns the dashboard
        // as its central widget and deletes it at the end of the round.
        QMainWindow host;
        m_mainWindow.hide();
        auto* d =
            new DashboardWindow(m_resourceLookup, services(), handlers(), host, m_tray, m_options);
        host.setCentralWidget(d);
        host.resize(c.width, 600);
        host.show();
        // The style is read only after the window is on screen, when it has the width asked for.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        const QString sheet = d->tabView()->styleSheet();
        EXPECT_TRUE(sheet.startsWith("QTabBar::tab:disabled {" + c.spacer +
                                     "color: transparent;background: transparent;border-right: "
                                     "0px solid #2196f3;}"))
            << sheet.toStdString();
        EXPECT_TRUE(sheet.endsWith("QTabBar::tab {" + c.minWidth + "}"));
        EXPECT_EQ(d->dashboardFrame()->size(), host.size());

        // "Help" stays in the bar, even where the system's font makes the tabs wider than the
        // spacer's rule leaves room for (as long as the tabs themselves fit).
        for (const int pixels : {0, 8, 30}) {
            // 0 keeps the system's font; 8 and 30 pixels stand for a small and a very large one.
            if (pixels > 0) {
                QFont large = host.font();
                large.setPixelSize(pixels);
                host.setFont(large);
            }
            // Delivers the font and layout events that are still waiting, so that the positions
            // below belong to the new font.
            QCoreApplication::sendPostedEvents();
            const QTabBar& bar = *d->tabView()->tabBar();
            EXPECT_LE(bar.geometry().right(), d->tabView()->rect().right()) << pixels;
            const int help = DashboardWindow::kHelpTab;
            // Adds up the four real tabs and leaves out the spacer at index 3, which may shrink.
            const int tabs = bar.tabRect(0).width() + bar.tabRect(1).width() +
                             bar.tabRect(2).width() + bar.tabRect(help).width();
            // When the four tabs alone are wider than the bar, Help cannot be in view, so nothing
            // is claimed for that font.
            if (tabs <= bar.width()) {
                EXPECT_TRUE(bar.rect().contains(bar.tabRect(help))) << pixels;
            }
        }
    }
}

TEST_F(Dashboard, ANewUploadShowsATrayMessageWhileHidden) {
    uploadtest::FakeTusServer tus;
    QTemporaryDir dir;
    QFile file(dir.filePath("scene.vu3"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(100, 'x'));
    file.close();
    create();
    // The condition for the tray message: the main window is hidden while the upload begins.
    ASSERT_FALSE(m_mainWindow.isVisible());
    std::optional<UploadStart> start;
    // The outcome arrives later through the callback, so the test waits for it before looking
    // inside.
    services().uploads().newUpload(tus.endpoint().toString(), 40, file.fileName(),
                                   {{"project_id", 4800}, {"filename", "scene.vu3"}}, &m_mainWindow,
                                   [&start](const UploadStart& s) { start = s; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return start.has_value(); }, 10000));
    ASSERT_TRUE(start->ok());
    ASSERT_NE(start->get().record(), nullptr) << start->get().toJson().dump();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !m_notifier.messages.empty(); }, 10000));
    // The message carries the upload's own number, 4821, and not the project_id 4800 that was
    // passed in.
    EXPECT_EQ(m_notifier.messages,
              std::vector<QString>{"Upload started in TARVOSync | 4821 scene.vu3"});
    // Waits for the end of the transfer because the server and the folder with the file are local
    // and disappear when the test returns.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return services().uploads().uploads().begin()->status == UploadRecord::kUploaded; },
        10000));
}

TEST_F(Dashboard, AClientOfAnotherUserHoldingThePortIsNamed) {
    // Occupies a port in place of another client; the second set of services is then told to use
    // exactly that one.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost));
    ClientServices::Options options = servicesOptions();
    options.bridgePort = holder.serverPort();
    // The owner is given as a fixed answer, since a test cannot hold a port as another user.
    options.socketOwners = std::make_unique<bridgetest::FixedOwners>(
        SocketOwner{SocketOwner::Kind::OtherUser, "uid 1001"});
    ClientServices second(m_resourceLookup, m_reporter, std::move(options));
    EXPECT_FALSE(second.ownsBridgePort());
    const SocketOwner owner = second.bridgePortOwner();
    ASSERT_EQ(owner.kind, SocketOwner::Kind::OtherUser);

    m_boxes.holdAnswers = true;
    bool closed = false;
    alreadyrunning::showHeldByAnotherUser(m_boxes, owner, [&] { closed = true; });
    // Showing the box returns at once; the callback that lets the caller end runs only after the
    // answer.
    EXPECT_FALSE(closed);
    m_boxes.answerHeld(QMessageBox::Ok);
    EXPECT_TRUE(closed);
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    const MessageBoxRequest& warning = m_boxes.boxes[0].request;
    EXPECT_EQ(warning.icon, QMessageBox::Warning);
    EXPECT_EQ(warning.buttons, QMessageBox::Ok);
    EXPECT_EQ(warning.title, "TARVOSync");
    // The text names the port 7009 even though this test holds another one: the number in the
    // message does not follow bridgePort.
    EXPECT_EQ(warning.text,
              "TARVOSync cannot start: another user of this computer is running TARVOSync, and "
              "it holds the port 7009 that the plugins of your 3D applications connect to.\n\n"
              "Only one user at a time can run TARVOSync on this computer. Please ask them to "
              "quit it, or feel free to contact us.");
}

TEST_F(Dashboard, ASecondClientFindsTheBridgePortTakenAndSaysSo) {
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost));
    ClientServices::Options options = servicesOptions();
    options.bridgePort = holder.serverPort();
    ClientServices second(m_resourceLookup, m_reporter, std::move(options));
    EXPECT_FALSE(second.ownsBridgePort());

    // This desktop (offscreen) has no tray: the box sends nobody looking for one.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    // The box stands alone; the caller ends only once it has been closed.
    m_boxes.holdAnswers = true;
    // Set by the callback, which must not run while the box is still open.
    bool closed = false;
    alreadyrunning::show(m_boxes, [&] { closed = true; });
    EXPECT_FALSE(closed);
    m_boxes.answerHeld(QMessageBox::Ok);
    EXPECT_TRUE(closed);
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    const MessageBoxRequest& warning = m_boxes.boxes[0].request;
    // No main window exists at this point of a start, so the box has no parent.
    EXPECT_EQ(m_boxes.boxes[0].parent, nullptr);
    EXPECT_EQ(warning.icon, QMessageBox::Warning);
    EXPECT_EQ(warning.buttons, QMessageBox::Ok);
    EXPECT_EQ(warning.title, "TARVOSync");
    EXPECT_EQ(warning.text,
              "TARVOSync is already running.\nPlease open its window from your desktop's list of "
              "open windows.\n\nIf you can't find it, feel free to contact us.");
    EXPECT_FALSE(warning.text.contains("tray"));
}

TEST(AlreadyRunning, TheTraySentenceOnlyWithATray) {
    EXPECT_EQ(alreadyrunning::text(true),
              "TARVOSync is already running.\nPlease open it using its icon in the system "
              "tray.\n\nIf you can't find its icon, feel free to contact us.");
    EXPECT_FALSE(alreadyrunning::text(false).contains("tray"));
}

// Without a tray nobody clicks its icon: the picture and the update are checked every few hours
// all the same. With a tray its clicks do it.
TEST_F(Dashboard, WithoutATrayTheUpdateIsCheckedPeriodically) {
    publish(document("1.5.0", true));
    // Short enough to see two rounds within the test. Every round does what a tray click does:
    // picture first, then the offer.
    m_options.periodicCheckInterval = 100ms;
    m_options.trayAvailable = [] { return false; };
    create();
    ASSERT_TRUE(QTest::qWaitFor([this] { return questions().size() >= 2; }, 10000));
    EXPECT_GE(m_site.hits(kDocPath), 2);
    EXPECT_GE(m_site.hits("img/marketing.png"), 2);
    EXPECT_EQ(dashboard().periodicCheckTimer().interval(), 100);

    // Ends the first dashboard with its timer before the requests are counted, otherwise a late
    // round would spoil the comparison.
    m_dashboard.reset();
    const int requests = m_site.requests();
    m_options.trayAvailable = [] { return true; };
    create();
    // Five periods of 100 ms pass without a request. The window is hidden, so the first check
    // cannot add one either.
    QTest::qWait(500);
    EXPECT_EQ(m_site.requests(), requests);
}

TEST_F(Dashboard, SaysWhichStateOfTheActivityIsInForce) {
    // Has to be set before createShown(), because the services take the sample over when they are
    // made.
    m_activity.activeProcess = QStringLiteral("blender");
    DashboardWindow& d = createShown();
    QLabel* state = d.findChild<QLabel*>(QStringLiteral("activity_state"));
    ASSERT_NE(state, nullptr);
    // The monitor reads the source every second and takes a state that held for 2 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return state->isVisible(); }, 10000));
    // The process is called blender, but the text shows the application's display name.
    EXPECT_EQ(state->text(), "Working in Blender: downloads at 10 MiB/s");
    // The cap is really in force in the transfers and not only shown: 10 MiB/s are 10,485,760
    // bytes per second.
    EXPECT_EQ(services().transfers().caps().download, 10 * 1024 * 1024);
}
