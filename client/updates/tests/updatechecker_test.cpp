/*
 * Drives UpdateChecker through whole scenarios against a local web site. RecordingUser answers its
 * questions, the recording launcher keeps the requests to start the updater and to quit, and
 * RecordingHandler keeps the exceptions. The Updates fixture owns them all. A test sets m_options
 * before create(), publishes documents, and uses helpers such as check() and refresh(), which run
 * the event loop until no fetch is pending; then it compares what was recorded. Tests that need a
 * running downloader copy a scripted program into the resource folder and count real processes.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QScopeGuard>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/exceptionhandler.h"
#include "base/resources.h"
#include "crashreport/crashreporter.h"
#include "downloads/downloaders.h"
#include "downloads/downloadgraber.h"
#include "downloads/downloadsettings.h"
#include "processprobe.h"
#include "recordinglauncher.h"
#include "sitetestserver.h"
#include "testlog.h"
#include "updates/updatechecker.h"
#include "uploads/uploadingprojects.h"
#include "uploads/uploadregistry.h"
#include "webapi/pollresult.h"

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// These serve as keys for SiteTestServer as well as document paths, so they have no leading slash;
// serve() and hits() put it in front.
const std::string kDocPath = "api/tarvotools/tarvosync/mac/-.json";
const std::string kWinDocPath = "api/tarvotools/tarvosync/win/-.json";
const std::string kLinuxDocPath = "api/tarvotools/tarvosync/linux/-.json";
const QString kVersion = QStringLiteral("1.4.0");
const QString kInstaller = QStringLiteral("https://www.site.test/installer/TARVOSync-setup.exe");

// The three systems as their updateplatform_<system>.cpp has them.
UpdatePlatform windows() {
    // The values are the document path, the name of the updater's resource and whether Yes starts
    // the updater. Only Windows has true here.
    return {QString::fromStdString(kWinDocPath), QStringLiteral("updater.exe"), true};
}
UpdatePlatform macOS() {
    return {QString::fromStdString(kDocPath), QStringLiteral("updater"), false};
}
UpdatePlatform linuxDesktop() {
    // The updater's name is empty; OnLinuxYesAndUpdateOpenTheDownloadPage expects the download
    // page in that case, even for an explicit update start.
    return {QString::fromStdString(kLinuxDocPath), QString(), false};
}

// Exceptions that reached the exception handlers.
class RecordingHandler final : public ExceptionHandler {
  public:
    void handle(const QString& type, const QString& value, const StackTrace&) override {
        // Type and value are joined into one string, so that a test can look for a part of either
        // with contains(). The stack trace is dropped.
        seen.push_back(type + QStringLiteral(": ") + value);
    }
    std::vector<QString> seen;
};

// The user in front of the window: each question is recorded; whileOpen runs (once) as if
// the user did something meanwhile; then it is answered with `answer` (none: its default), at
// once or, with holdAnswers, when the test calls answerHeld.
class RecordingUser {
  public:
    std::vector<UpdateQuestion> questions;
    // Starts as false, so a test that sets nothing declines each question it is asked.
    std::optional<bool> answer = false;
    std::function<void()> whileOpen;
    bool holdAnswers = false;

    UpdateChecker::Questioner questioner() {
        // The lambda captures this, so the recorder has to outlive the checker: the fixture
        // declares m_user before m_checker and resets the checker in TearDown().
        return [this](const UpdateQuestion& question, UpdateChecker::Answered answered) {
            questions.push_back(question);
            // The hook is taken out before it is called, so one that runs the event loop itself,
            // such as two refreshes, is not entered again by a question asked meanwhile.
            if (whileOpen)
                std::exchange(whileOpen, {})();
            if (holdAnswers)
                m_held.push_back(std::move(answered));
            else
                answered(answer.value_or(question.yesIsDefault));
        };
    }
    size_t heldCount() const { return m_held.size(); }
    void answerHeld(bool yes) {
        // Needs a heldCount() of at least 1, as front() on an empty deque is undefined. The
        // callback leaves the queue before it runs, because its effect may be another question
        // that is held in turn.
        UpdateChecker::Answered answered = std::move(m_held.front());
        m_held.pop_front();
        answered(yes);
    }

  private:
    std::deque<UpdateChecker::Answered> m_held;
};

QRgb centreColour(const QByteArray& png) {
    // The site's pictures are filled with a single colour, so one pixel identifies them: a picture
    // of 545 by 110 is read at (272, 55). The bytes must decode to an image, or there is no pixel
    // to read.
    const QImage image = QImage::fromData(png);
    return image.pixel(image.width() / 2, image.height() / 2);
}

void writeFile(const QString& path) {
    // Creates the folders on the way, since QFile does not. The content plays no part: the file
    // has to exist for the lookup, and the recording launcher does not run it.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\n");
}

class Updates : public ::testing::Test {
  protected:
    void SetUp() override {
        // Where native settings are files, this keeps the tests from reading or changing the
        // settings of the user who runs them.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_home.path());
        installExceptionHandlers({&m_handler});
        // The two colours tell the banner tests which picture was fetched: red for marketing, blue
        // for the dashboard.
        m_site.serve("img/marketing.png", pngBytes(545, 110, Qt::red), "image/png");
        m_site.serve("img/dashboard.png", pngBytes(545, 110, Qt::blue), "image/png");
        // The default platform is one where Yes leads to the download page; tests about the
        // updater switch to windows() before they call create().
        m_options.platform = macOS();
        m_options.version = kVersion;
        m_options.swebUrl = m_site.baseUrl();
        m_options.requestTimeout = 5s;
    }
    void TearDown() override {
        // The checker was built on the downloaders, so it goes first. Both go before the handlers
        // are removed, so that anything they report while ending is still recorded.
        m_checker.reset();
        m_downloaders.reset();
        // The installed list points to m_handler, a member of this fixture, and must be emptied
        // before that member is destroyed.
        installExceptionHandlers({});
        qunsetenv("FAKE_GRABER_SCRIPT");
    }

    // The checker with the user answering; asks = false: nobody to ask (--headless).
    UpdateChecker& create(bool asks = true) {
        // Everything in m_options has to be set before this call. A second create() replaces the
        // checker, as the loop over the three platforms does.
        m_checker = std::make_unique<UpdateChecker>(m_resourceLookup, downloaders(), m_uploads,
                                                    m_launcher, m_reporter, m_options);
        if (asks)
            m_checker->setQuestioner(&m_userContext, m_user.questioner());
        connect();
        return *m_checker;
    }
    void connect() {
        // The connections have no context object and last as long as the checker, which TearDown()
        // destroys while the counters they write to still exist.
        QObject::connect(m_checker.get(), &UpdateChecker::siteUnreachable,
                         [this] { ++m_unreachable; });
        QObject::connect(m_checker.get(), &UpdateChecker::downloadPageRequested,
                         [this](const QString& page) { m_pages.push_back(page); });
        QObject::connect(m_checker.get(), &UpdateChecker::bannerPictureArrived,
                         [this](const UpdateChecker::BannerPicture& picture) {
                             m_pictures.push_back(picture.body);
                         });
        QObject::connect(m_checker.get(), &UpdateChecker::leaving, [this] { ++m_leaving; });
    }
    // An update start on Windows with version 1.5.0 published.
    UpdateChecker& createForUpdate() {
        // The platform must be set before create(). The updater file is needed too, since on
        // Windows a missing one ends the update with an exception, as
        // AMissingUpdaterGoesToTheHandlersAndTheClientStays expects.
        m_options.platform = windows();
        writeFile(m_resources.filePath("updater.exe"));
        publish(document("1.5.0"), kWinDocPath);
        return create();
    }

    Downloaders& downloaders() {
        // Built on first use and shared from then on, so runDownloader() may come before create()
        // and the checker still gets the object whose downloader is running.
        if (!m_downloaders)
            m_downloaders =
                std::make_unique<Downloaders>(m_resourceLookup, m_downloadSettings, m_reporter);
        return *m_downloaders;
    }
    // The project's downloader running: the scripted stand-in, under the downloader's name,
    // waiting until it is stopped.
    void runDownloader(qint64 id) {
        // QFile::copy() does not overwrite, so a test can call this only once. A failed assertion
        // here leaves this helper, not the test that called it.
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(FAKE_GRABER_PATH), m_resources.filePath(graberFileName())));
        QFile script(m_resources.filePath("script"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("sleep 60000\n");
        script.close();
        // The child process inherits the environment and finds its script through this variable;
        // TearDown() removes it again so that it does not reach later tests.
        qputenv("FAKE_GRABER_SCRIPT", script.fileName().toUtf8());
        const Json project = {{"id", id},
                              {"filename", "scene.vu3"},
                              {"status", "inprogress"},
                              {"rendered_for_sec", nullptr},
                              {"safe_amount", 3.0},
                              {"authorization", "Bearer test-token"},
                              {"download_folders", Json::array({{{"name", "frames"}}})}};
        downloaders().merge(
            PollResult::fromAnswer({{"account", {{"email", "artist@example.com"}, {"safe", 120.5}}},
                                    {"urls",
                                     {{"download", "http://127.0.0.1:9/dl/:folder"},
                                      {"project", "https://farm.example/app/projects/:id"}}},
                                    {"projects", Json::array({project})}}));
        // start() takes only an id, so the project has to be merged in first. The process appears
        // some time later, hence the wait for a count of 1.
        downloaders().start(id);
        ASSERT_TRUE(QTest::qWaitFor([] { return downloaderProcesses() == 1; }, 10000));
    }
    static size_t downloaderProcesses() {
        return childProcesses(graberFileName().toStdString()).size();
    }
    // An upload whose transfer is under way.
    void uploadRunning() {
        // Only a record goes into the registry; AnUpdateWithUploadsRunningAsksFirst later finds
        // its status to be kUploading, which is what makes an update ask.
        UploadRecord record;
        record.id = 4821;
        record.filename = QStringLiteral("scene.vu3");
        record.fileSize = 100;
        record.uuid = QStringLiteral("8d1f6a52-0000-4000-8000-000000000001");
        m_uploads.registry().add(record);
    }
    void updateLeavesThroughTheEventLoop(bool uploads);
    // Runs the application's event loop, as main does, with `start` as its first event; the
    // code it returns, or -2 when it had not ended after 30 s.
    static int runApplication(const std::function<void()>& start) {
        // With this setting on, a window that closes could end the loop with 0 by itself and pass
        // for the quit that the test waits for.
        const bool quitOnLastWindowClosed = QGuiApplication::quitOnLastWindowClosed();
        QGuiApplication::setQuitOnLastWindowClosed(false);
        const auto restore = qScopeGuard(
            [&] { QGuiApplication::setQuitOnLastWindowClosed(quitOnLastWindowClosed); });
        // QCoreApplication::exit() has no effect before exec(), so start has to run from inside
        // the loop.
        QTimer::singleShot(0, start);
        // The watchdog is local, so returning early destroys it and its -2 cannot end a loop
        // started later.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(-2); });
        watchdog.start(30000);
        return QCoreApplication::exec();
    }

    // The published document.
    Json document(const QString& version, bool marketing = false) const {
        // Both pictures are named in each document; marketing only sets the active flag, which
        // decides between them. The version is the one part most tests vary, while the installer's
        // address stays the same.
        return {{"tarvochecker",
                 {{"last_version", version.toStdString()},
                  {"url", kInstaller.toStdString()},
                  {"last_changelog", "<ul><li>Faster downloads</li></ul>"}}},
                {"marketing",
                 {{"active", marketing}, {"img", m_site.url("img/marketing.png").toStdString()}}},
                {"dashboard", {{"img", m_site.url("img/dashboard.png").toStdString()}}}};
    }
    void publish(const Json& doc, const std::string& path = kDocPath) {
        m_site.serve(path, doc.dump());
    }

    // Runs the event loop until every fetch has ended.
    bool settle() {
        // Returns true at once when nothing is pending, so it does not prove that a fetch took
        // place. An open question does not count as a fetch either.
        return QTest::qWaitFor([this] { return m_checker->pendingFetches() == 0; }, 10000);
    }
    // Runs the check, or the refresh, to its end.
    void check() {
        m_checker->check();
        ASSERT_TRUE(settle());
    }
    void refresh() {
        m_checker->refresh();
        ASSERT_TRUE(settle());
    }
    void startUpdate() {
        m_checker->startUpdate();
        ASSERT_TRUE(settle());
    }
    std::optional<std::pair<UpdateChecker::VersionInfo, bool>> readVersion() {
        // Stays empty when the callback is not called; otherwise the second value says whether the
        // version read counts as an offer. The callback writes here by reference, which works
        // because settle() holds this frame until the fetches have ended.
        std::optional<std::pair<UpdateChecker::VersionInfo, bool>> read;
        m_checker->readVersion(&m_userContext,
                               [&](const UpdateChecker::VersionInfo& version, bool offered) {
                                   read.emplace(version, offered);
                               });
        EXPECT_TRUE(settle());
        return read;
    }

    // Members are destroyed in reverse order, so the folders, the handler, the site and the
    // reporter outlive the downloaders and the checker that work with them. A new member belongs
    // after those it uses.
    QTemporaryDir m_home;
    QTemporaryDir m_resourceDir;
    QDir m_resources{m_resourceDir.path()};
    // The lookup sees only the temporary folder, so each test decides whether an updater or a
    // downloader exists.
    FolderResources m_resourceLookup{{m_resourceDir.path()}};
    RecordingHandler m_handler;
    SiteTestServer m_site;
    // What the checker hands on goes to the exception handlers (m_handler), as in the client.
    ClientCrashReporter m_reporter;
    QSettings m_settings{m_home.filePath("settings.ini"), QSettings::IniFormat};
    DownloadSettings m_downloadSettings{m_settings};
    std::unique_ptr<Downloaders> m_downloaders;
    UploadingProjects m_uploads{m_reporter};
    RecordingLauncher m_launcher;
    QObject m_userContext;
    RecordingUser m_user;
    UpdateChecker::Options m_options;
    std::unique_ptr<UpdateChecker> m_checker;

    int m_unreachable = 0;
    int m_leaving = 0;
    std::vector<QString> m_pages;
    std::vector<std::optional<QByteArray>> m_pictures;
};

}  // namespace

TEST_F(Updates, TheUpdateQuestion) {
    const UpdateQuestion question = UpdateChecker::updateQuestion();
    EXPECT_EQ(question.title, "New update available");
    EXPECT_EQ(question.text,
              "Do you want to install the last version of TarvoSync?\nThis is highly recommended "
              "to use the last version available with bug fixes and improvements");
    EXPECT_TRUE(question.yesIsDefault);
}

// Any difference counts as an update, an older published version too.
TEST_F(Updates, OffersAnUpdateForEveryOtherVersion) {
    struct Case {
        QString published;
        size_t questions;
    };
    const Case cases[] = {{kVersion, 0}, {"1.5.0", 1}, {"1.3.9", 1}, {"1.4.0.1", 1}};
    UpdateChecker& c = create();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.published.toStdString());
        m_user.questions.clear();
        publish(document(test.published));
        check();
        EXPECT_EQ(m_user.questions.size(), test.questions);
        EXPECT_FALSE(c.questionOpen());
        EXPECT_EQ(c.offer().has_value(), test.questions == 1);
    }
    EXPECT_TRUE(m_launcher.launches.empty());
}

TEST_F(Updates, YesOpensTheDownloadPageOutsideWindows) {
    publish(document("1.5.0"));
    UpdateChecker& c = create();
    bool openWhileAsked = false;
    // The recorder runs this hook before it answers, so the flag is read while the question is
    // open. By the time check() returns, the answer has been given.
    m_user.whileOpen = [&] { openWhileAsked = c.questionOpen(); };
    m_user.answer = true;
    check();
    ASSERT_EQ(m_user.questions.size(), 1u);
    EXPECT_EQ(m_user.questions[0].title, "New update available");
    EXPECT_TRUE(openWhileAsked);
    EXPECT_FALSE(c.questionOpen());
    EXPECT_EQ(m_pages, std::vector<QString>{m_site.url("en/download")});
    EXPECT_TRUE(m_launcher.launches.empty());
    EXPECT_TRUE(m_launcher.quits.empty());
}

// The answer's effect comes only with the answer; meanwhile the checker goes on reading.
TEST_F(Updates, TheQuestionWaitsForItsAnswer) {
    publish(document("1.5.0"));
    m_user.holdAnswers = true;
    UpdateChecker& c = create();
    // The helper returns with the question still open, because the held answer is not a pending
    // fetch.
    check();
    ASSERT_EQ(m_user.heldCount(), 1u);
    EXPECT_TRUE(c.questionOpen());
    const auto read = readVersion();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->first.version, "1.5.0");
    EXPECT_TRUE(m_pages.empty());

    m_user.answerHeld(true);
    EXPECT_FALSE(c.questionOpen());
    EXPECT_EQ(m_pages, std::vector<QString>{m_site.url("en/download")});
}

// The build's own system, from the file CMake chose (the Windows build runs this under wine).
TEST_F(Updates, ThisSystemReadsItsOwnDocument) {
    const UpdatePlatform platform = UpdatePlatform::current();
#if defined(Q_OS_WIN)
    const UpdatePlatform expected = windows();
#elif defined(Q_OS_MACOS)
    const UpdatePlatform expected = macOS();
#else
    const UpdatePlatform expected = linuxDesktop();
#endif
    EXPECT_EQ(platform.documentPath, expected.documentPath);
    EXPECT_EQ(platform.updaterResource, expected.updaterResource);
    EXPECT_EQ(platform.yesStartsUpdater, expected.yesStartsUpdater);

    // The base address ends in a slash and the paths start without one, so the expected address is
    // simply both joined.
    for (const UpdatePlatform& p : {windows(), macOS(), linuxDesktop()}) {
        m_options.platform = p;
        EXPECT_EQ(create().documentUrl().toString(), m_site.baseUrl() + p.documentPath);
    }
}

// The site publishes documents for Windows and macOS only: a Linux client has nothing to offer.
TEST_F(Updates, WithoutALinuxDocumentThereIsNoOffer) {
    m_options.platform = linuxDesktop();
    // The documents of the other systems are there to be ignored; the hit count of zero further
    // down shows that the macOS one was not tried instead.
    publish(document("1.5.0"), kDocPath);
    publish(document("1.5.0"), kWinDocPath);
    UpdateChecker& c = create();
    check();
    refresh();
    const auto read = readVersion();
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->second);
    EXPECT_TRUE(m_user.questions.empty());
    // A 404 is an answer from the site, so it does not count as unreachable.
    EXPECT_EQ(m_unreachable, 0);
    EXPECT_FALSE(c.offer());
    // One request each for the check, the refresh and the version read.
    EXPECT_EQ(m_site.hits(kLinuxDocPath), 3);
    EXPECT_EQ(m_site.hits(kDocPath), 0);

    publish(document("1.5.0"), kLinuxDocPath);
    refresh();
    EXPECT_EQ(m_user.questions.size(), 1u);
}

// No updater ships for Linux: the new version comes from the download page.
TEST_F(Updates, OnLinuxYesAndUpdateOpenTheDownloadPage) {
    m_options.platform = linuxDesktop();
    // An updater file is present on purpose: the download page must follow from the platform, not
    // from a failed lookup.
    writeFile(m_resources.filePath("updater"));
    publish(document("1.5.0"), kLinuxDocPath);
    m_user.answer = true;
    create();
    check();
    ASSERT_EQ(m_user.questions.size(), 1u);
    startUpdate();
    const QString downloadPage = m_site.url("en/download");
    // The first page comes from the Yes in check(), the second from startUpdate().
    EXPECT_EQ(m_pages, (std::vector<QString>{downloadPage, downloadPage}));
    EXPECT_TRUE(m_launcher.launches.empty());
    EXPECT_TRUE(m_launcher.quits.empty());
    EXPECT_EQ(m_leaving, 0);
}

TEST_F(Updates, YesOnWindowsStartsTheUpdaterAndEnds) {
    m_user.answer = true;
    createForUpdate();
    // With no upload running, Yes leads straight to the launch, so the only question is the one
    // about the new version.
    check();
    ASSERT_EQ(m_user.questions.size(), 1u);
    ASSERT_EQ(m_launcher.launches.size(), 1u);
    EXPECT_EQ(m_launcher.launches[0].program, m_resources.filePath("updater.exe"));
    // The updater gets the client's own folder, written with the system's separators, and then the
    // installer's address from the document.
    EXPECT_EQ(m_launcher.launches[0].arguments,
              QStringList(
                  {QDir::toNativeSeparators(QCoreApplication::applicationDirPath()), kInstaller}));
    EXPECT_EQ(m_leaving, 1) << "the window closes";
    EXPECT_EQ(m_launcher.quits, std::vector<int>{0});
    EXPECT_TRUE(m_pages.empty());
}

TEST_F(Updates, AMissingUpdaterGoesToTheHandlersAndTheClientStays) {
    m_options.platform = windows();
    publish(document("1.5.0"), kWinDocPath);
    int requestsWhenAsked = -1;
    // Taken after the check has read its document. The count is unchanged after the Yes and after
    // startUpdate(), which shows that neither fetched anything; each of them hands one exception
    // to the handlers, hence two.
    m_user.whileOpen = [&] { requestsWhenAsked = m_site.requests(); };
    m_user.answer = true;
    create();
    check();
    ASSERT_EQ(m_user.questions.size(), 1u);
    startUpdate();
    ASSERT_EQ(m_handler.seen.size(), 2u);
    EXPECT_TRUE(m_handler.seen[0].contains("updater.exe"));
    EXPECT_EQ(m_site.requests(), requestsWhenAsked) << "the updater is looked up before any fetch";
    EXPECT_TRUE(m_launcher.launches.empty());
    EXPECT_TRUE(m_launcher.quits.empty());
    EXPECT_EQ(m_leaving, 0);
}

// The client stays as it was, its downloaders running again.
TEST_F(Updates, AnUpdaterThatCannotStartGoesToTheHandlers) {
    runDownloader(4821);
    m_launcher.startSucceeds = false;
    createForUpdate();
    startUpdate();
    EXPECT_EQ(m_launcher.launches.size(), 1u);
    ASSERT_EQ(m_handler.seen.size(), 1u);
    EXPECT_TRUE(m_handler.seen[0].contains("the updater could not be started: no such program"));
    EXPECT_TRUE(m_launcher.quits.empty());
    EXPECT_EQ(m_leaving, 0);
    // The downloader was stopped for the attempt and comes back as a new process, which takes time
    // to appear.
    EXPECT_TRUE(QTest::qWaitFor([] { return downloaderProcesses() == 1; }, 10000));
}

// The updater downloads and runs what the address points to.
TEST_F(Updates, TheUpdaterOnlyGetsAWebAddress) {
    m_options.platform = windows();
    writeFile(m_resources.filePath("updater.exe"));
    create();
    // Two of these have a scheme other than http or https and two have none; "--silent" would even
    // look like an option on the updater's command line. The rest of the document is valid, so the
    // address alone must cause the one exception.
    for (const char* url :
         {"file:///tmp/setup.exe", "--silent", "ftp://site.test/setup.exe", "setup.exe"}) {
        SCOPED_TRACE(url);
        m_handler.seen.clear();
        Json doc = document("1.5.0");
        doc["tarvochecker"]["url"] = url;
        publish(doc, kWinDocPath);
        startUpdate();
        EXPECT_EQ(m_handler.seen.size(), 1u);
        EXPECT_TRUE(m_launcher.launches.empty());
        EXPECT_TRUE(m_launcher.quits.empty());
    }
}

// An upload does not survive the client: the update asks first, and No keeps everything.
TEST_F(Updates, AnUpdateWithUploadsRunningAsksFirst) {
    // The log has to exist before the update starts, or its line about the waiting upload would be
    // missed.
    TestLog log;
    runDownloader(4821);
    uploadRunning();
    m_user.holdAnswers = true;
    UpdateChecker& c = createForUpdate();
    startUpdate();
    c.startUpdate();  // a second click while the question is open
    ASSERT_TRUE(settle());
    ASSERT_EQ(m_user.heldCount(), 1u);
    ASSERT_EQ(m_user.questions.size(), 1u);
    const UpdateQuestion& question = m_user.questions[0];
    EXPECT_EQ(question.title, "Uploads are still running");
    EXPECT_EQ(question.text,
              "Uploads are still running.\nThey stop if TARVOSync is updated now, and have to be "
              "sent again from your 3D application.\n\nDo you want to update now?");
    EXPECT_FALSE(question.yesIsDefault);
    EXPECT_TRUE(m_launcher.launches.empty()) << "nothing before the answer";

    m_user.answerHeld(false);
    // Lets the event loop run after the No, so that a launch or a stopped downloader would have
    // time to show.
    QTest::qWait(100);
    EXPECT_TRUE(m_launcher.launches.empty());
    EXPECT_TRUE(m_launcher.quits.empty());
    // The process count looks at the system and isRunning() at the client's own records; both must
    // agree that nothing was stopped.
    EXPECT_EQ(downloaderProcesses(), 1u);
    EXPECT_TRUE(downloaders().isRunning(4821));
    EXPECT_EQ(m_uploads.uploads().begin()->status, UploadRecord::kUploading);
    EXPECT_EQ(log.count("DashboardWindow.on_start_update() - the update waits: 1 upload(s) still "
                        "running"),
              1);
    EXPECT_TRUE(m_handler.seen.empty());
}

// Yes (or no upload at all): every downloader is stopped and gone before the updater starts,
// and the client leaves through its event loop with 0, so that everything it built is released.
void Updates::updateLeavesThroughTheEventLoop(bool uploads) {
    TestLog log;
    runDownloader(4821);
    if (uploads)
        uploadRunning();
    m_user.answer = true;
    // The loop has to end through the launcher's quit(); otherwise runApplication() returns -2
    // after 30 s.
    m_launcher.leavesLoop = true;
    // Starts at something other than 0, so the 0 expected later shows that the hook ran. Counting
    // inside the launch proves the order; a count taken afterwards could not tell whether the
    // downloaders ended before the updater started.
    size_t downloadersAtStart = 99;
    m_launcher.whileStarting = [&] { downloadersAtStart = downloaderProcesses(); };
    UpdateChecker& c = createForUpdate();

    EXPECT_EQ(runApplication([&] { c.startUpdate(); }), 0);
    // With an upload there is the question about stopping it; without one the update goes ahead
    // unasked.
    EXPECT_EQ(m_user.questions.size(), uploads ? 1u : 0u);
    ASSERT_EQ(m_launcher.launches.size(), 1u);
    EXPECT_EQ(m_launcher.launches[0].program, m_resources.filePath("updater.exe"));
    EXPECT_EQ(m_launcher.launches[0].arguments,
              QStringList(
                  {QDir::toNativeSeparators(QCoreApplication::applicationDirPath()), kInstaller}));
    EXPECT_EQ(downloadersAtStart, 0u);
    EXPECT_EQ(downloaderProcesses(), 0u);
    EXPECT_EQ(m_launcher.quits, std::vector<int>{0});
    EXPECT_EQ(m_leaving, 1);
    EXPECT_EQ(log.count("DashboardWindow.on_start_update() - update to version 1.5.0: stopping 1 "
                        "downloader(s)"),
              1);
    EXPECT_EQ(log.count(QStringLiteral("DashboardWindow.on_start_update() - the updater started: "
                                       "quitting (%1 upload(s) stop)")
                            .arg(uploads ? 1 : 0)),
              1);
    EXPECT_TRUE(m_handler.seen.empty());
}

TEST_F(Updates, YesWithUploadsRunningStopsTheDownloadersAndLeaves) {
    updateLeavesThroughTheEventLoop(true);
}

TEST_F(Updates, AnUpdateWithoutUploadsStopsTheDownloadersAndLeaves) {
    updateLeavesThroughTheEventLoop(false);
}

TEST(ProcessLauncher, QuitLeavesTheEventLoopWithItsCode) {
    SystemProcessLauncher launcher;
    // The request waits in a zero timer because it can end only a loop that is already running.
    // The expected 0 differs from the -2 of the timer that stops a stuck loop.
    QTimer::singleShot(0, [&] { launcher.quit(0); });
    QTimer::singleShot(30000, [] { QCoreApplication::exit(-2); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(Updates, AnUpdateStartWithTheSameVersionDoesNothing) {
    m_options.platform = windows();
    writeFile(m_resources.filePath("updater.exe"));
    // The platform starts updaters and the file exists, so only the equal version can hold the
    // launch back.
    publish(document(kVersion), kWinDocPath);
    UpdateChecker& c = create();
    startUpdate();
    EXPECT_TRUE(m_launcher.launches.empty());
    EXPECT_TRUE(m_launcher.quits.empty());
    // The document was read and its version kept, although nothing followed from it.
    EXPECT_EQ(c.fetchedVersion().version, kVersion);
}

TEST_F(Updates, TheHelpTabReadsTheVersion) {
    UpdateChecker& c = create();
    publish(document("1.5.0"));
    auto read = readVersion();
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->second);
    EXPECT_EQ(read->first.version, "1.5.0");
    EXPECT_EQ(read->first.changeLog, "<ul><li>Faster downloads</li></ul>");
    EXPECT_EQ(c.fetchedVersion().url, kInstaller);

    publish(document(kVersion));
    read = readVersion();
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->second);

    // Only the latest of two reads is answered.
    int answers = 0;
    const auto count = [&](const UpdateChecker::VersionInfo&, bool) { ++answers; };
    // Both calls are made before the event loop runs again, so the first is still waiting when the
    // second replaces it. Both fetches end, but only one callback comes.
    c.readVersion(&m_userContext, count);
    c.readVersion(&m_userContext, count);
    ASSERT_TRUE(settle());
    EXPECT_EQ(answers, 1);
    // Version 1.5.0 was read and counted as an offer, yet a read by itself asks nothing.
    EXPECT_TRUE(m_user.questions.empty());
}

TEST_F(Updates, TheSiteUnreachable) {
    TestLog log;
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    m_options.swebUrl = QStringLiteral("http://127.0.0.1:%1/").arg(probe.serverPort());
    probe.close();
    UpdateChecker& c = create();
    // Each of the two fetches, the check here and the version read below, must give its own signal
    // and its own log line, hence the counts of 2.
    check();
    EXPECT_EQ(m_unreachable, 1);
    const auto read = readVersion();
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->second);
    EXPECT_EQ(m_unreachable, 2);
    EXPECT_EQ(log.count(" - ERROR - get_api() - ConnectionRefusedError - impossible to reach "
                        "TARVO_URL_UPDATE: " +
                        c.documentUrl().toString() + " ; "),
              2);
    EXPECT_TRUE(c.data() == std::nullopt);
    EXPECT_TRUE(m_user.questions.empty());
}

TEST_F(Updates, ADocumentThatIsNotJsonIsLoggedWithoutASignal) {
    TestLog log;
    m_site.serve(kDocPath, "<html>maintenance</html>", "text/html");
    UpdateChecker& c = create();
    const auto read = readVersion();
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->second);
    EXPECT_EQ(m_unreachable, 0);
    // The line has no error name before "impossible to reach", unlike the one for a refused
    // connection, and siteUnreachable stays silent because the site did answer.
    EXPECT_EQ(log.count(" - ERROR - get_api() - impossible to reach TARVO_URL_UPDATE: " +
                        c.documentUrl().toString() + " ; "),
              1);
}

TEST_F(Updates, TheBannerGetsThePictureTheDocumentNames) {
    TestLog log;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // 0 cannot be mistaken for a real colour, since qRgb() sets full opacity: even black is
        // not 0.
        QRgb colour;  // 0: the logo (no body)
        int warnings;
    };
    // A missing picture and a missing document both end with the logo, but only the first gives a
    // warning: without a document there is no picture address to try.
    const Case cases[] = {
        {"standard picture", [&] { publish(document(kVersion, false)); }, qRgb(0, 0, 255), 0},
        {"marketing picture", [&] { publish(document(kVersion, true)); }, qRgb(255, 0, 0), 0},
        {"picture missing",
         [&] {
             Json doc = document(kVersion);
             doc["dashboard"]["img"] = m_site.url("img/gone.png").toStdString();
             publish(doc);
         },
         0, 1},
        {"no document", [&] { m_site.remove(kDocPath); }, 0, 0},
    };
    create();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The log grows over all the cases, so each one compares the difference rather than the
        // total.
        const int warningsBefore = log.count(" - WARNING - impossible to load distant image: ");
        m_pictures.clear();
        test.arrange();
        refresh();
        // Each refresh reports exactly one picture, also when there is none to show, so the banner
        // can fall back to the logo.
        ASSERT_EQ(m_pictures.size(), 1u);
        if (test.colour == 0) {
            EXPECT_FALSE(m_pictures[0].has_value());
        } else {
            ASSERT_TRUE(m_pictures[0].has_value());
            EXPECT_EQ(centreColour(*m_pictures[0]), test.colour);
        }
        EXPECT_EQ(log.count(" - WARNING - impossible to load distant image: ") - warningsBefore,
                  test.warnings);
    }
    EXPECT_TRUE(m_user.questions.empty());
    EXPECT_TRUE(m_handler.seen.empty());
}

TEST_F(Updates, ADocumentWithoutMarketingChangesNothing) {
    // The version differs from the running one on purpose: if the refresh went on to the check, a
    // question would appear.
    Json doc = document("1.5.0");
    doc.erase("marketing");
    publish(doc);
    create();
    refresh();
    EXPECT_EQ(m_handler.seen.size(), 1u);
    EXPECT_TRUE(m_pictures.empty());
    EXPECT_TRUE(m_user.questions.empty()) << "the check comes after the picture";
    EXPECT_EQ(m_site.hits("img/dashboard.png"), 0);
}

TEST_F(Updates, ARefreshSetsThePictureThenOffersTheUpdate) {
    publish(document("1.5.0", true));
    create();
    bool pictureBeforeOffer = false;
    // Runs at the moment of the question, so it shows that the picture had arrived before it and
    // not merely by the end.
    m_user.whileOpen = [&] { pictureBeforeOffer = !m_pictures.empty(); };
    refresh();
    ASSERT_EQ(m_user.questions.size(), 1u);
    EXPECT_TRUE(pictureBeforeOffer);
    EXPECT_EQ(m_site.hits("img/marketing.png"), 1);
    // One reading of the document serves both the picture and the offer.
    EXPECT_EQ(m_site.hits(kDocPath), 1);
}

TEST_F(Updates, RefreshesWithTheQuestionOpenGiveOneQuestion) {
    publish(document("1.5.0"));
    UpdateChecker& c = create();
    // The two refreshes run the event loop again inside the first one's question. The document is
    // read three times in all, but the readings made while the question is open add no second one.
    m_user.whileOpen = [&] {
        refresh();
        refresh();
    };
    refresh();
    EXPECT_EQ(m_user.questions.size(), 1u);
    EXPECT_EQ(m_site.hits(kDocPath), 3);
    EXPECT_FALSE(c.questionOpen());
    // The earlier No is not remembered: once the question is closed, the next refresh asks about
    // the same version again.
    refresh();
    EXPECT_EQ(m_user.questions.size(), 2u);
}

// The offer follows the documents read; one that cannot be read leaves it as it was.
TEST_F(Updates, TheOfferFollowsTheDocument) {
    UpdateChecker& c = create();
    // Three of the five checks below change the offer: to 1.5.0, to 1.6.0 and to none. The
    // repeated document and the unreadable one leave the count as it was.
    int changes = 0;
    QObject::connect(&c, &UpdateChecker::offerChanged, [&] { ++changes; });
    EXPECT_FALSE(c.offer());

    publish(document("1.5.0"));
    check();
    ASSERT_TRUE(c.offer());
    EXPECT_EQ(c.offer()->version, "1.5.0");
    EXPECT_EQ(changes, 1);
    check();
    EXPECT_EQ(changes, 1) << "the same offer again";

    m_site.serve(kDocPath, "<html>maintenance</html>", "text/html");
    check();
    ASSERT_TRUE(c.offer());
    EXPECT_EQ(changes, 1);

    publish(document("1.6.0"));
    check();
    EXPECT_EQ(c.offer()->version, "1.6.0");
    EXPECT_EQ(changes, 2);

    // Publishing the running version withdraws the offer, and that is a change too.
    publish(document(kVersion));
    check();
    EXPECT_FALSE(c.offer());
    EXPECT_EQ(changes, 3);
}

// --headless: nobody to ask. Each version is logged once with where to download it, and nothing
// is installed; a published address that is not one for the updater gives the download page.
TEST_F(Updates, WithoutAUserAnOfferIsLoggedOncePerVersion) {
    TestLog log;
    m_options.platform = windows();
    // The updater is present on a platform that would start it, so only the lack of a user keeps
    // it from being launched.
    writeFile(m_resources.filePath("updater.exe"));
    create(false);
    const auto lines = [&] { return log.count("UpdateChecker - TARVOSync version "); };

    publish(document("1.5.0"), kWinDocPath);
    check();
    check();
    EXPECT_EQ(lines(), 1);
    EXPECT_EQ(log.count(" - INFO - UpdateChecker - TARVOSync version 1.5.0 is available (this is "
                        "version 1.4.0): download it from " +
                        kInstaller),
              1);

    Json doc = document("1.6.0");
    // The updater would not accept a file address, so the log must name the download page instead
    // of repeating it.
    doc["tarvochecker"]["url"] = "file:///tmp/setup.exe";
    publish(doc, kWinDocPath);
    check();
    EXPECT_EQ(lines(), 2);
    EXPECT_EQ(log.count("UpdateChecker - TARVOSync version 1.6.0 is available (this is version "
                        "1.4.0): download it from " +
                        m_site.url("en/download")),
              1);

    // The running version is no offer, so the count of lines stays at 2.
    publish(document(kVersion), kWinDocPath);
    check();
    EXPECT_EQ(lines(), 2);
    EXPECT_TRUE(m_launcher.launches.empty());
    EXPECT_TRUE(m_launcher.quits.empty());
    EXPECT_TRUE(m_pages.empty());
    EXPECT_TRUE(m_handler.seen.empty());
}

// The fetches run on the event loop: a site that never answers holds nothing up.
TEST_F(Updates, ASilentSiteHoldsNothingUp) {
    SilentServer silent;
    m_options.swebUrl = silent.baseUrl();
    // Longer than the 10 s wait below, so no fetch can time out and leave the count before it is
    // compared.
    m_options.requestTimeout = 60s;
    UpdateChecker& c = create();
    // Called directly, not through the fixture's helpers, which would wait for fetches that do not
    // end. All three calls return at once, and TearDown() destroys the checker with the three
    // still waiting.
    c.check();
    c.refresh();
    c.readVersion(&m_userContext, [](const UpdateChecker::VersionInfo&, bool) {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.connections() == 3; }, 10000));
    EXPECT_EQ(c.pendingFetches(), 3);
}
