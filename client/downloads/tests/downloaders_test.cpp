// The run's downloaders with no window at all: poll results in, downloader processes out.
#include "downloads/downloaders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <set>

#include "crashreport/crashreporter.h"
#include "downloadgraber_testing.h"
#include "downloads/downloadgraber.h"
#include "downloads/downloadsettings.h"
#include "processprobe.h"
#include "recordingreporter.h"
#include "stdoutcapture.h"
#include "webapi/downloadableprojects.h"
#include "webapi/pollresult.h"
#include "webapi/swebclient.h"
#include "webapi/tests/swebtestserver.h"

namespace {

using Json = nlohmann::ordered_json;
using grabertesting::GraberResource;
using grabertesting::waitFor;
using ::testing::HasSubstr;

// One project as the web API lists it. The id is also part of the file name, and so of the local
// folder by which startedProjects() recognises a start. The default status is a project still
// rendering, which is run again after a clean end.
Json project(qint64 id, const std::string& status = "inprogress") {
    return {{"id", id},
            {"filename", "scene_" + std::to_string(id) + ".vu3"},
            {"status", status},
            {"rendered_for_sec", nullptr},
            {"safe_amount", 1.5},
            {"authorization", "Bearer t"},
            {"download_folders", Json::array({{{"name", "frames"}}})}};
}

// A whole poll answer. The order of the ids is the order of the list, which the tests compare with
// projectIds() and with the order of the removals.
Json answer(std::initializer_list<qint64> ids) {
    Json projects = Json::array();
    for (qint64 id : ids)
        projects.push_back(project(id));
    return {{"account", {{"email", "artist@example.com"}, {"safe", 10}}},
            {"urls",
             {{"refill", "https://farm.example/refill"},
              {"project", "https://farm.example/app/projects/:id"},
              {"download", "http://127.0.0.1:9/dl/:folder"}}},
            {"projects", projects}};
}

// Gives each test its own folder, settings file and fake downloader. The fake learns from two
// environment variables where to record its starts and which script to play. m_dir is declared
// first because the settings path is built from it, and it is therefore destroyed last.
class DownloadersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        qputenv("FAKE_GRABER_RECORD", m_dir.filePath("runs").toUtf8());
        qputenv("FAKE_GRABER_SCRIPT", m_dir.filePath("script").toUtf8());
        QFile script(m_dir.filePath("script"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Keeps a started downloader alive for a minute, longer than the tests need, so it ends
        // when it is stopped and not by itself. The file is flushed as script leaves scope, before
        // a test starts anything.
        script.write("sleep 60000\n");
        m_settings.setLocalFolder(m_dir.filePath("projects"));
    }
    void TearDown() override {
        qunsetenv("FAKE_GRABER_RECORD");
        qunsetenv("FAKE_GRABER_SCRIPT");
    }

    // The project ids the fake downloader has been started for, in the order of the starts.
    std::vector<qint64> startedProjects() const {
        std::vector<qint64> ids;
        QFile runs(m_dir.filePath("runs"));
        // No file yet means no start so far, which lets waitFor() poll this method from the
        // beginning.
        if (!runs.open(QIODevice::ReadOnly))
            return ids;
        for (const QByteArray& line : runs.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            // The local folder is "<base>/<id>_scene_<id>".
            const std::string folder = Json::parse(line.toStdString()).at("args").at(2);
            const QString name = QFileInfo(QString::fromStdString(folder)).fileName();
            // ".../projects/2_scene_2" gives the name "2_scene_2", its first section "2" and the
            // id 2. This holds for starts without a filter: with one, argument 2 is "-filter" and
            // the id reads as 0, so only the number of entries counts then.
            ids.push_back(name.section(QLatin1Char('_'), 0, 0).toLongLong());
        }
        return ids;
    }
    // Asks the controllers for a live process, unlike Downloaders::isRunning(), which is also true
    // while a project waits for its next run. The result keeps the order of the ids passed in, not
    // that of the starts.
    std::vector<qint64> running(const Downloaders& downloaders, std::vector<qint64> ids) const {
        std::vector<qint64> result;
        for (qint64 id : ids)
            if (downloaders.graber(id) && downloaders.graber(id)->isRunning())
                result.push_back(id);
        return result;
    }

    QTemporaryDir m_dir;
    QSettings m_store{m_dir.filePath("settings.ini"), QSettings::IniFormat};
    DownloadSettings m_settings{m_store};
    RecordingReporter m_reporter;
    GraberResource m_graber{QStringLiteral(FAKE_GRABER_PATH)};
};

TEST_F(DownloadersTest, PollResultsStartTheRightDownloadersWithoutAWindow) {
    // The poller and the downloaders wired as the client's services wire them, against a
    // scripted web API.
    SwebTestServer server;
    SwebClient web(QStringLiteral("key"), server.baseUrl(), m_reporter);
    DownloadableProjects poller(web, m_reporter);
    Downloaders downloaders(m_graber, m_settings, m_reporter);
    poller.connectResults(&downloaders, &Downloaders::merge);
    std::vector<qint64> added;
    std::vector<qint64> removed;
    // Both lists collect over the whole test and are not emptied between polls, so later
    // expectations include the earlier ids.
    QObject::connect(
        &downloaders, &Downloaders::projectsAdded,
        [&](const std::vector<qint64>& ids) { added.insert(added.end(), ids.begin(), ids.end()); });
    QObject::connect(&downloaders, &Downloaders::projectRemoved,
                     [&](qint64 id) { removed.push_back(id); });

    // A poll and its result.
    const auto poll = [&poller] {
        // The refresh is asynchronous; the result has been merged or the failure handled by the
        // time the poller is idle again.
        poller.refresh();
        ASSERT_TRUE(waitFor([&] { return !poller.isPolling(); }));
    };

    m_settings.setAutoDownloadNewProject(true);
    // Stored before the first poll, because having a setting of its own is what makes project 2
    // start from the first list.
    m_settings.set(2, DownloadSetting(m_dir.filePath("2_custom"), QString(), QString()));
    // The capture has to begin before the poll that prints the start message.
    StdoutCapture out;
    server.answer(200, answer({1, 2, 3}).dump());
    poll();
    // The first list: only the project with a setting of its own starts, auto-download or not.
    EXPECT_EQ(downloaders.projectIds(), (std::vector<qint64>{1, 2, 3}));
    EXPECT_EQ(added, (std::vector<qint64>{1, 2, 3}));
    EXPECT_EQ(running(downloaders, {1, 2, 3}), (std::vector<qint64>{2}));
    EXPECT_TRUE(downloaders.isRunning(2));
    EXPECT_THAT(out.read().toStdString(), HasSubstr("auto-started after upload 2\n"));

    // A failed poll changes nothing.
    server.answer(500, "down", "text/plain");
    poll();
    EXPECT_EQ(downloaders.projectIds(), (std::vector<qint64>{1, 2, 3}));

    // Later lists: a new project starts by auto-download; one that left the list stops.
    server.answer(200, answer({4, 2, 3}).dump());
    poll();
    // The new list's order is taken over, so the new project 4 comes before the known 2 and 3.
    EXPECT_EQ(downloaders.projectIds(), (std::vector<qint64>{4, 2, 3}));
    EXPECT_EQ(removed, (std::vector<qint64>{1}));
    // Project 3 stays idle although auto-download is on: it was in the first list, so it is not
    // new now.
    EXPECT_EQ(running(downloaders, {2, 3, 4}), (std::vector<qint64>{2, 4}));
    // A running process may not have written its record yet, hence the wait.
    ASSERT_TRUE(waitFor([&] { return startedProjects().size() == 2; }));
    const std::vector<qint64> starts = startedProjects();
    // Compared as sets because the two children write their records independently, so the order of
    // the lines is not certain.
    EXPECT_EQ(std::set<qint64>(starts.begin(), starts.end()), (std::set<qint64>{2, 4}));

    server.answer(200, answer({3}).dump());
    poll();
    // The 1 is from the earlier poll; 4 and 2 follow in the order of the list they dropped out of,
    // {4, 2, 3}.
    EXPECT_EQ(removed, (std::vector<qint64>{1, 4, 2}));
    EXPECT_EQ(downloaders.graber(2), nullptr);
    EXPECT_FALSE(downloaders.isRunning(2));
}

TEST_F(DownloadersTest, ARecordChangeReachesTheControllerAndTheListenersOnce) {
    Downloaders downloaders(m_graber, m_settings, m_reporter);
    std::vector<ProjectRecord> changes;
    QObject::connect(&downloaders, &Downloaders::projectChanged,
                     [&](const ProjectRecord& project) { changes.push_back(project); });
    // The first merge adds the project, which is not a change of its record; the second finds an
    // equal record.
    downloaders.merge(PollResult::fromAnswer(answer({7})));
    downloaders.merge(PollResult::fromAnswer(answer({7})));  // the same record: nothing
    EXPECT_TRUE(changes.empty());

    Json later = answer({7});
    later["projects"][0]["status"] = "finished";
    later["projects"][0]["rendered_for_sec"] = 1800;
    downloaders.merge(PollResult::fromAnswer(later));
    // Two fields differ, yet one merge gives one signal. The controller and the list must then
    // both hold the record that was signalled.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].status, "finished");
    EXPECT_EQ(downloaders.graber(7)->project(), changes[0]);
    EXPECT_EQ(*downloaders.project(7), changes[0]);
}

TEST_F(DownloadersTest, RunningStateAndProgressAreKeptAndSignalledById) {
    QFile script(m_dir.filePath("script"));
    // Truncate replaces the sleeping script of SetUp; the file must be closed before the start so
    // that the child reads all of it.
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // 10 of 100 bytes and 0 of 1 files make an incomplete record. In the raw string \n stays a
    // backslash and an n for the fake to interpret; the real line end that closes the command
    // comes from the next literal. The sleep keeps the process running until stop().
    script.write(
        R"(out {"BytesExpected":100,"BytesCompleted":10,"FilesExpected":1,"FilesCompleted":0,"BytesPerSecondSinceStart":2048}\n)"
        "\nsleep 60000\n");
    script.close();
    Downloaders downloaders(m_graber, m_settings, m_reporter);
    std::vector<std::pair<qint64, bool>> states;
    QObject::connect(&downloaders, &Downloaders::runningChanged,
                     [&](qint64 id, bool running) { states.emplace_back(id, running); });
    downloaders.merge(PollResult::fromAnswer(answer({5, 6})));
    downloaders.start(6);
    // Progress is null until the first record arrives, so this waits for the child's output and
    // not just for its start.
    ASSERT_TRUE(waitFor([&] { return downloaders.progress(6) != nullptr; }));
    EXPECT_FALSE(downloaders.progress(6)->complete);
    EXPECT_EQ(downloaders.progress(6)->bytesPerSecondSinceStart, 2048);
    // Listed but not started, so it has no progress.
    EXPECT_EQ(downloaders.progress(5), nullptr);

    downloaders.stop(6);
    ASSERT_TRUE(waitFor([&] { return !downloaders.isRunning(6); }));
    // Only the first and last signals are compared, which leaves the number in between open.
    EXPECT_EQ(states.front(), std::make_pair(qint64{6}, true));
    EXPECT_EQ(states.back(), std::make_pair(qint64{6}, false));
    downloaders.start(99);  // not listed: nothing
}

// Whoever stores a project's setting, only its running downloader restarts, with the new
// setting; an idle one, or one waiting to run again, reads it at its next start.
TEST_F(DownloadersTest, ASettingChangeRestartsOnlyThatProjectsRunningDownloader) {
    Downloaders downloaders(m_graber, m_settings, m_reporter);
    downloaders.merge(PollResult::fromAnswer(answer({1, 2})));
    downloaders.start(1);
    downloaders.start(2);
    // Both first starts must be on record before the setting changes; otherwise the third line
    // could not be taken for the restart.
    ASSERT_TRUE(waitFor([&] { return startedProjects().size() == 2; }));

    const QString moved = m_dir.filePath("1_moved");
    m_settings.set(1, DownloadSetting(moved, QStringLiteral("*.png"), QString()));
    ASSERT_TRUE(waitFor([&] { return startedProjects().size() == 3; }));
    QFile runs(m_dir.filePath("runs"));
    ASSERT_TRUE(runs.open(QIODevice::ReadOnly));
    // Trimming drops the final line break, so the last element is the newest start and not an
    // empty piece.
    const QList<QByteArray> lines = runs.readAll().trimmed().split('\n');
    const Json restarted = Json::parse(lines.back().toStdString()).at("args");
    EXPECT_EQ(restarted.at(2), "-filter");
    EXPECT_EQ(restarted.at(3), "*.png");
    // The filter arguments move the local folder away from index 2, so it is searched for instead
    // of read by position.
    EXPECT_NE(std::find(restarted.begin(), restarted.end(), moved.toStdString()), restarted.end());
    ASSERT_TRUE(waitFor([&] { return downloaders.isRunning(1); }));
    QTest::qWait(1500);  // a restart comes 500 ms after the stop: none for project 2
    EXPECT_EQ(startedProjects().size(), 3u);
    EXPECT_EQ(running(downloaders, {1, 2}), (std::vector<qint64>{1, 2}));
}

TEST_F(DownloadersTest, ASettingChangeLeavesAnIdleOrWaitingDownloaderAlone) {
    QFile script(m_dir.filePath("script"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write("exit 0\n");  // a clean end: the project still renders, it waits a minute
    script.close();
    Downloaders downloaders(m_graber, m_settings, m_reporter);
    downloaders.merge(PollResult::fromAnswer(answer({1, 2})));
    downloaders.start(2);
    ASSERT_TRUE(waitFor([&] { return startedProjects().size() == 1; }));
    // The process has ended while the project still counts as running: this pair of states is what
    // "waiting" means here, and the setting change has to arrive during it.
    ASSERT_TRUE(waitFor([&] { return !downloaders.graber(2)->isRunning(); }));
    ASSERT_TRUE(downloaders.isRunning(2));  // waiting to run again

    // Three cases in a row: 1 is idle, 2 waits for its next run, 99 has no controller at all.
    m_settings.set(1, DownloadSetting(m_dir.filePath("1_moved"), QString(), QString()));
    m_settings.set(2, DownloadSetting(m_dir.filePath("2_moved"), QString(), QString()));
    m_settings.set(99, DownloadSetting(m_dir.filePath("99"), QString(), QString()));  // unlisted
    // Long enough for a restart after 500 ms to show, and well short of the minute after which
    // project 2 runs again anyway.
    QTest::qWait(1500);
    EXPECT_EQ(startedProjects(), (std::vector<qint64>{2}));
    EXPECT_FALSE(downloaders.isRunning(1));
    EXPECT_TRUE(downloaders.isRunning(2));
    EXPECT_FALSE(downloaders.graber(2)->isRunning());
}

// Destroyed, or told to stop everything as the application announces its quit: either way
// no child is left once the call returns.
TEST_F(DownloadersTest, DestroyingOrStoppingAllEndsEveryDownloaderAtOnce) {
    // Both ways of ending run through the same steps, each with a new Downloaders object.
    for (const bool destroy : {true, false}) {
        SCOPED_TRACE(destroy ? "destroyed" : "stopAll()");
        // Without this the second pass would find the two starts of the first and go on with the
        // ids of processes long gone.
        QFile::remove(m_dir.filePath("runs"));
        std::vector<qint64> pids;
        auto downloaders = std::make_unique<Downloaders>(m_graber, m_settings, m_reporter);
        downloaders->merge(PollResult::fromAnswer(answer({1, 2})));
        downloaders->start(1);
        downloaders->start(2);
        ASSERT_TRUE(waitFor([&] { return startedProjects().size() == 2; }));
        QFile runs(m_dir.filePath("runs"));
        ASSERT_TRUE(runs.open(QIODevice::ReadOnly));
        for (const QByteArray& line : runs.readAll().split('\n'))
            if (!line.isEmpty())
                pids.push_back(Json::parse(line.toStdString()).at("pid").get<qint64>());
        if (destroy)
            downloaders.reset();
        else
            downloaders->stopAll();
        // Checked without waitFor(), because the children have to be gone when the call returns,
        // not some time later.
        for (const qint64 pid : pids)
            EXPECT_FALSE(processRuns(pid)) << pid;
        // After reset() the pointer is null, so the object can be asked only in the stopAll()
        // pass.
        if (!destroy) {
            EXPECT_FALSE(downloaders->isRunning(1));
            EXPECT_FALSE(downloaders->isRunning(2));
        }
    }
}

// The end of an account's session: every downloader stops, every project is forgotten (each
// announced), and the next account's first list is a first list again, started by the rules of
// a run's start.
TEST_F(DownloadersTest, ClearingStopsEveryDownloaderAndTheNextListIsAFirstOne) {
    Downloaders downloaders(m_graber, m_settings, m_reporter);
    std::vector<qint64> removed;
    QObject::connect(&downloaders, &Downloaders::projectRemoved,
                     [&](qint64 id) { removed.push_back(id); });
    m_settings.setAutoDownloadNewProject(true);
    // As the first list, this starts nothing despite auto-download. Afterwards 3 runs by
    // auto-download, 1 by hand, and 2 stays idle, so clear() meets both running and idle projects.
    downloaders.merge(PollResult::fromAnswer(answer({1, 2})));
    downloaders.merge(PollResult::fromAnswer(answer({3, 1, 2})));  // 3 starts by auto-download
    downloaders.start(1);
    ASSERT_TRUE(waitFor([&] { return startedProjects().size() == 2; }));
    std::vector<qint64> pids;
    QFile runs(m_dir.filePath("runs"));
    ASSERT_TRUE(runs.open(QIODevice::ReadOnly));
    for (const QByteArray& line : runs.readAll().split('\n'))
        if (!line.isEmpty())
            pids.push_back(Json::parse(line.toStdString()).at("pid").get<qint64>());
    // The file is removed further down, and Windows does not delete a file that is still open
    // here.
    runs.close();

    downloaders.clear();
    for (const qint64 pid : pids)
        EXPECT_FALSE(processRuns(pid)) << pid;
    EXPECT_TRUE(downloaders.projectIds().empty());
    // In list order, and with the idle project 2 announced like the others.
    EXPECT_EQ(removed, (std::vector<qint64>{3, 1, 2}));
    EXPECT_EQ(downloaders.graber(1), nullptr);
    EXPECT_FALSE(downloaders.isRunning(3));
    // Back to the state before a first list, which decides whether the next merge may
    // auto-download.
    EXPECT_TRUE(downloaders.initialRun());

    // The next account's first list: nothing starts by auto-download.
    QFile::remove(m_dir.filePath("runs"));
    downloaders.merge(PollResult::fromAnswer(answer({7, 8})));
    EXPECT_EQ(downloaders.projectIds(), (std::vector<qint64>{7, 8}));
    EXPECT_EQ(running(downloaders, {7, 8}), (std::vector<qint64>{}));
    // The second list of the new session: 9 is new and starts, while 7 and 8 are known from the
    // first and stay idle.
    downloaders.merge(PollResult::fromAnswer(answer({9, 7, 8})));
    EXPECT_EQ(running(downloaders, {7, 8, 9}), (std::vector<qint64>{9}));
}

}  // namespace
