/*
 * Runs a DownloadGraber against a fake downloader program and checks what comes out of it:
 * signals, standard output, log lines, reported errors and the arguments the child received.
 * Typically a test writes the fake's commands, builds the controller with graber(), starts it and
 * runs the event loop until the expected state is reached. Starts are counted from outside the
 * controller, in a record file that the fake writes and runs() reads back. The commands have to be
 * in place before the start, and a check that something does not happen first lets the timer in
 * question pass. Two tests without the fixture cover parsing and wording.
 */
#include "downloads/downloadgraber.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/logger.h"
#include "downloadgraber_testing.h"
#include "downloads/downloadsettings.h"
#include "graberprotocol.h"
#include "processprobe.h"
#include "recordingreporter.h"
#include "stdoutcapture.h"

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Several tests look for the fragment "s3cr3t" in the output and the log. If this value changes,
// it must still contain that fragment, or those checks pass without checking anything.
constexpr const char* kSecret = "Bearer s3cr3t-download-credential";
constexpr const char* kDownloadUrl = "https://dl.example.test/dl/";

using grabertesting::GraberResource;
using grabertesting::waitFor;

// Lets the event loop run for a while, for checks that something does not happen.
void settle(std::chrono::milliseconds time) {
    // Waits with the event loop running, so a late timer or process signal can still fire and be
    // caught by the check that follows. A plain sleep would hold it back.
    QTest::qWait(static_cast<int>(time.count()));
}

// With 1000 bytes expected, a completed count below 1000 gives an unfinished record, which is why
// progressRead() has false as its first member.
Json progressLine(int completed) {
    return {{"BytesExpected", 1000},
            {"BytesCompleted", completed},
            {"FilesExpected", 2},
            {"FilesCompleted", 0},
            {"BytesPerSecondSinceStart", 512.5}};
}

// The record of progressLine(completed), as the listeners get it.
DownloadProgress progressRead(int completed) {
    // In order: whether all bytes are there, the rate, bytes expected, bytes completed, files
    // expected, files completed.
    return {false, 512.5, 1000, completed, 2, 0};
}

// What the listeners get after a clean exit that will be followed by a restart, so tests use it as
// the sign that the wait has begun.
const DownloadProgress kZeroed = DownloadProgress::zeroed();

// A progress line as the views need it: the byte counts always, the rate while bytes are still
// expected; the file counts when the line has them.
TEST(DownloadProgressTest, ReadsALineOrSaysWhichMemberIsMissing) {
    // Either read is set, or it is empty and error holds the exact text of the exception.
    struct Case {
        const char* line;
        std::optional<DownloadProgress> read;
        const char* error;
    };
    // The rate may be missing at 0 of 0 bytes and is then read as 0, but 5 of 10 bytes without a
    // rate is refused. The two values near 2^63 differ by one; as doubles both would round to the
    // same number and the download would look complete.
    const Case cases[] = {
        {R"({"BytesExpected":1000,"BytesCompleted":250,"FilesExpected":2,"FilesCompleted":1,)"
         R"("BytesPerSecondSinceStart":125.25})",
         DownloadProgress{false, 125.25, 1000, 250, 2, 1}, nullptr},
        {R"({"BytesExpected":0,"BytesCompleted":0})", DownloadProgress{true, 0, 0, 0, 0, 0},
         nullptr},
        {R"({"BytesExpected":7,"BytesCompleted":7,"BytesPerSecondSinceStart":3})",
         DownloadProgress{true, 3, 7, 7, 0, 0}, nullptr},
        // Compared as written: one byte short of 2^63 is not complete.
        {R"({"BytesExpected":9223372036854775807,"BytesCompleted":9223372036854775806,)"
         R"("BytesPerSecondSinceStart":1})",
         DownloadProgress{false, 1, 9223372036854775807, 9223372036854775806, 0, 0}, nullptr},
        {R"({"BytesExpected":10,"BytesCompleted":5})", std::nullopt,
         R"(the progress record has no number "BytesPerSecondSinceStart")"},
        {R"({"BytesExpected":"10","BytesCompleted":10,"BytesPerSecondSinceStart":1})", std::nullopt,
         R"(the progress record has no number "BytesExpected")"},
        {R"({"BytesExpected":10,"BytesPerSecondSinceStart":1})", std::nullopt,
         R"(the progress record has no number "BytesCompleted")"},
        {R"([1,2])", std::nullopt, "a progress record is not an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Json line = Json::parse(c.line);
        if (c.read) {
            EXPECT_EQ(DownloadProgress::fromJson(line), *c.read);
            continue;
        }
        // Another exception type is not caught here and fails the test, so the type is checked as
        // well as the text.
        try {
            DownloadProgress::fromJson(line);
            ADD_FAILURE();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    // Nothing expected and nothing completed counts as complete, the same result as the line with
    // 0 of 0 bytes above.
    EXPECT_EQ(DownloadProgress::zeroed(), (DownloadProgress{true, 0, 0, 0, 0, 0}));
}

// Gives each test its own folder, settings, log and project id, and collects what the controller
// emits. The three values of kFast are the time between two requests for progress, the wait before
// a keep-running restart, and the wait between a stop and the start that restartIfRunning() asks
// for. Some tests add a fourth, the grace after a failed pipe, and a fifth, the delays after
// successive failed runs.
class DownloadGraberTest : public ::testing::Test {
  protected:
    // Short enough for quick tests; waits for things that must not happen are a few times longer.
    static constexpr DownloadGraber::Intervals kFast{100ms, 300ms, 150ms};

    // The child finds its script and record file through the environment it inherits, so both
    // variables must be set before a controller starts anything.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        qputenv("FAKE_GRABER_RECORD", recordPath().toUtf8());
        qputenv("FAKE_GRABER_SCRIPT", m_dir.filePath("script").toUtf8());
        m_settings.setLocalFolder(m_dir.filePath("projects"));
        ASSERT_TRUE(tarvolog::initLogging(m_dir.filePath("log")));
    }

    // What the controller wrote to the log during this test.
    std::string log() const {
        // A log that cannot be opened reads as empty. A check that some text is absent therefore
        // needs another one beside it that finds text which must be there.
        QFile file(tarvolog::logFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    void TearDown() override {
        m_graber.reset();  // ends any child before the environment goes
        qunsetenv("FAKE_GRABER_RECORD");
        qunsetenv("FAKE_GRABER_SCRIPT");
    }

    // The per-project settings live as long as the test program, so each test has a project of
    // its own.
    Json projectJson(const Json& status = "finished", const Json& renderedFor = 7200) const {
        // By default the project is finished and rendered for 7200 s, which means no restart after
        // a clean exit. Tests that need the restart pass "inprogress" or a shorter time. The
        // folder names end up as the last arguments of the downloader.
        return {{"id", m_id},
                {"filename", "Forest.vu3"},
                {"status", status},
                {"rendered_for_sec", renderedFor},
                {"safe_amount", 12.5},
                {"authorization", kSecret},
                {"download_folders", {{{"name", "Images"}}, {{"name", "Passes"}}}}};
    }

    // Goes through the real parser, so a test's record is subject to the same checks as any other
    // JSON record.
    ProjectRecord project(const Json& status = "finished", const Json& renderedFor = 7200) const {
        return ProjectRecord::fromJson(projectJson(status, renderedFor));
    }

    // How the controller's lines on standard output begin for this project.
    std::string tag() const { return "[downloader " + std::to_string(m_id) + "]"; }

    QString recordPath() const { return m_dir.filePath("runs.jsonl"); }

    // The fake downloader's commands; "--" lines separate the scripts of successive runs.
    void script(const QString& text) {
        // Truncates, so a later call replaces the earlier commands completely. A script without
        // "--" also serves the second run of a test.
        QFile file(m_dir.filePath("script"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

    // One entry per start of the fake: its arguments, credential and process id.
    std::vector<nlohmann::json> runs() const {
        // A missing record file means that nothing has started yet and gives an empty list. That
        // lets tests remove the file to begin counting again, and lets waitForRuns() poll before
        // the first start.
        std::vector<nlohmann::json> result;
        QFile file(recordPath());
        if (!file.open(QIODevice::ReadOnly))
            return result;
        // The text after the final newline is an empty piece, which the check below skips.
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty())
                result.push_back(nlohmann::json::parse(line.toStdString()));
        return result;
    }

    DownloadGraber& graber(std::optional<ProjectRecord> record = {},
                           DownloadGraber::Intervals intervals = kFast) {
        // The new controller is built before the assignment destroys the previous one, which ends
        // that one's child. m_records and m_running are not cleared here; a test that loops over
        // cases does it itself when it compares them.
        m_graber =
            std::make_unique<DownloadGraber>(record ? std::move(*record) : project(), kDownloadUrl,
                                             m_fake, m_settings, intervals, m_reporter);
        // Attached before any listener a test adds, so m_records already holds a record when the
        // test's own listener sees it.
        m_graber->connectProgress(
            [this](const DownloadProgress& progress) { m_records.push_back(progress); });
        m_graber->connectIsRunning([this](bool running) { m_running.push_back(running); });
        return *m_graber;
    }

    // Returns as soon as the count is reached. A test that forbids further runs has to settle()
    // afterwards and compare the exact number.
    bool waitForRuns(std::size_t count) {
        return waitFor([&] { return runs().size() >= count; });
    }

    // GoogleTest builds a new fixture for each test, so the counter moves on by one per test.
    // Expected texts use m_id, because the value depends on which tests ran before.
    static inline qint64 s_nextId = 4821;
    const qint64 m_id = s_nextId++;
    // Declared before m_store, whose initializer asks it for a path.
    QTemporaryDir m_dir;
    QSettings m_store{m_dir.filePath("settings.ini"), QSettings::IniFormat};
    DownloadSettings m_settings{m_store};
    // The members declared below, among them the reporter and the two lists its listeners write
    // to, would be destroyed before it. The reset in TearDown() ends it while they still exist.
    std::unique_ptr<DownloadGraber> m_graber;
    std::vector<DownloadProgress> m_records;
    // Keeps repeated values too. {true, true} means that a second start was announced with no stop
    // shown in between, while a false between them means that the views saw it stopped.
    std::vector<bool> m_running;
    const GraberResource m_fake{QStringLiteral(FAKE_GRABER_PATH)};
    // Keeps errors caught and reported by the controller, in messages(), apart from exceptions
    // passed on because nobody was there to catch them, in handedOn().
    RecordingReporter m_reporter;
    grabertesting::RecordingHandler m_uncaught;  // the application's exception handlers
};

TEST_F(DownloadGraberTest, ArgumentsInOrderWithTheCredentialOnlyInTheEnvironment) {
    struct Case {
        QString filter, remoteSubfolder;
        std::vector<std::string> options;  // what comes between the base address and the folder
    };
    // An empty filter or subfolder must drop the option's name along with its value. The space in
    // "/cam 2/" shows that a value reaches the program as one argument and is not split.
    const std::vector<Case> cases = {
        {"*.png", "", {"-filter", "*.png"}},
        {"", "Images/camera1", {"-remote-subfolder", "Images/camera1"}},
        {"take2_*.png", "/cam 2/", {"-filter", "take2_*.png", "-remote-subfolder", "/cam 2/"}},
        {"", "", {}},
    };
    script("exit 0\n");
    const QString local = m_dir.filePath("Renders/4821_Forest");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter.toStdString() + " | " + c.remoteSubfolder.toStdString());
        // Without this the runs of earlier cases would be counted, and the wait for exactly one
        // run would fail from the second case on.
        QFile::remove(recordPath());
        // Stored before start(), which builds the arguments from the saved setting.
        m_settings.set(m_id, DownloadSetting(local, c.filter, c.remoteSubfolder));
        StdoutCapture out;
        graber().start();
        // The record proves that the child received its arguments; the end of isRunning() proves
        // that the controller has seen it exit.
        ASSERT_TRUE(waitFor([&] { return !m_graber->isRunning() && runs().size() == 1; }));
        const QByteArray printed = out.read();

        // Holds the part shared by the real arguments and the echoed line. The two differ at the
        // end: the program also gets the folder names after the local folder.
        std::vector<std::string> expected = {"-download-url", kDownloadUrl};
        expected.insert(expected.end(), c.options.begin(), c.options.end());
        const nlohmann::json run = runs().at(0);
        std::vector<std::string> arguments = expected;
        arguments.insert(arguments.end(), {local.toStdString(), "Images", "Passes"});
        EXPECT_EQ(run["args"], nlohmann::json(arguments)) << run.dump();
        EXPECT_EQ(run["authorization"], kSecret);

        QStringList echoed = {QString::fromStdString(tag())};
        for (const std::string& item : expected)
            echoed << QString::fromStdString(item);
        echoed << local;
        // The newline right after the local folder pins the end of the echo, so the names "Images"
        // and "Passes" must not be printed there.
        EXPECT_THAT(printed.toStdString(), HasSubstr(echoed.join(' ').toStdString() + "\n"));
        EXPECT_THAT(printed.toStdString(), Not(HasSubstr("s3cr3t")));
        // The option name must be absent as well: the credential is not handed over on the command
        // line at all.
        EXPECT_THAT(printed.toStdString(), Not(HasSubstr("-authorization")));
    }
    EXPECT_THAT(log(), HasSubstr(" - DEBUG - DownloadGraber - " + std::to_string(m_id) +
                                 ": -download-url " + kDownloadUrl));
    EXPECT_THAT(log(), Not(HasSubstr("s3cr3t")));
}

TEST_F(DownloadGraberTest, StartRecordsTheDefaultSettingForTheProject) {
    script("exit 0\n");
    // Holds because this test's id is new. Without it the check after the start would say nothing.
    ASSERT_FALSE(m_settings.hasSaved(m_id));
    graber().start();
    ASSERT_TRUE(waitForRuns(1));
    EXPECT_TRUE(m_settings.hasSaved(m_id));
    const nlohmann::json args = runs().at(0)["args"];
    // The default setting has no filter and no subfolder, so the local folder follows the address
    // directly.
    EXPECT_EQ(args,
              nlohmann::json({"-download-url", kDownloadUrl,
                              m_settings.getSaved(m_id, "Forest.vu3").localFolder().toStdString(),
                              "Images", "Passes"}));
}

TEST_F(DownloadGraberTest, TheCredentialIsReplacedNotInheritedFromTheClient) {
    // Sets the variable in the test process itself, from which a child would normally inherit it.
    // The run must show the record's own value in its place.
    qputenv(graberprotocol::kAuthorizationVariable, "inherited");
    script("exit 0\n");
    ProjectRecord record = project();
    record.authorization = "";
    graber(record).start();
    ASSERT_TRUE(waitForRuns(1));
    // The variable belongs to the whole test program, so it is removed once the child has started
    // and has its own copy.
    qunsetenv(graberprotocol::kAuthorizationVariable);
    EXPECT_EQ(runs().at(0)["authorization"], "");
}

TEST_F(DownloadGraberTest, ProgressRecordsReachTheListenersInAttachOrder) {
    script("serve\n");
    std::vector<std::string> order;
    DownloadGraber& g = graber();
    g.connectProgress([&](const DownloadProgress&) { order.push_back("first"); });
    g.connectProgress([&](const DownloadProgress&) { order.push_back("second"); });
    g.start();
    // The fixture's listener comes first, so when its third record arrives the two listeners here
    // have handled at least two. That makes four entries in order, enough for the range compared
    // below.
    ASSERT_TRUE(waitFor([&] { return m_records.size() >= 3; }));
    // While serving, the fake counts its answers: the first reports 1 byte completed, the third 3.
    EXPECT_EQ(m_records[0], progressRead(1));
    EXPECT_EQ(m_records[2], progressRead(3));
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4),
              (std::vector<std::string>{"first", "second", "first", "second"}));
    EXPECT_TRUE(g.isRunning());
    EXPECT_EQ(m_running, std::vector<bool>{true});
    EXPECT_TRUE(m_uncaught.values.empty());
}

TEST_F(DownloadGraberTest, ALineSplitAcrossTwoReadsIsHandledWhole) {
    // The second half is written only after the controller's next newline, so the first half
    // has normally been read on its own by then.
    script(
        "out {\"BytesExpected\":1000,\"BytesCompl\n"
        "read 1\n"
        "out eted\":250,\"FilesExpected\":2,\"FilesCompleted\":0,"
        "\"BytesPerSecondSinceStart\":125.25}\\n\n"
        "read 1\n"
        "exit 0\n");
    graber().start();
    // start() announces true before it returns, so m_running has an element when back() is called.
    ASSERT_TRUE(waitFor([&] { return !m_graber->isRunning() && !m_running.back(); }));
    // Exactly one record: the first half was kept until its newline arrived, and was neither
    // parsed alone nor dropped.
    EXPECT_EQ(m_records, (std::vector<DownloadProgress>{{false, 125.25, 1000, 250, 2, 0}}));
    EXPECT_TRUE(m_uncaught.values.empty());
}

TEST_F(DownloadGraberTest, TwoLinesInOneReadGiveOneEmissionOfTheSecond) {
    script(QStringLiteral("out %1\\n%2\\n\nread 1\nexit 0\n")
               .arg(QString::fromStdString(progressLine(10).dump()),
                    QString::fromStdString(progressLine(20).dump())));
    graber().start();
    ASSERT_TRUE(waitFor([&] { return !m_graber->isRunning() && !m_running.back(); }));
    // The record with 10 is left out because a newer one came in the same read. The default
    // project is not restarted, so no zeroed record follows either.
    EXPECT_EQ(m_records, std::vector<DownloadProgress>{progressRead(20)});
}

TEST_F(DownloadGraberTest, CleanExitRestartsOnlyWhileTheProjectMayProduceFrames) {
    struct Case {
        Json status, renderedFor;
        bool restarts;
    };
    // A finished project is left alone from 3600 s after rendering: 3599.5 still restarts, 3600
    // does not. An unknown time counts as recent. A project in progress restarts even at 7200 s,
    // and a removed one at 86400 s does not.
    const std::vector<Case> cases = {
        {"finished", 1800, true},   {"finished", 3600, false},     {"finished", 3599.5, true},
        {"inprogress", 7200, true}, {"finished", nullptr, true},   {"finished", 0, true},
        {"removed", 86400, false},  {"inprogress", nullptr, true},
    };
    // Written once for all cases, yet each case begins with the first section again. Removing the
    // record file is what the loop does to bring that about.
    script("exit 0\n--\nserve\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.dump() + " " + c.renderedFor.dump());
        QFile::remove(recordPath());
        m_records.clear();
        m_running.clear();
        graber(project(c.status, c.renderedFor)).start();
        if (c.restarts) {
            ASSERT_TRUE(waitForRuns(2));
            // Sent at the clean exit, before the second run reports anything, so the views do not
            // keep the old numbers during the wait.
            EXPECT_EQ(m_records.at(0), kZeroed);
            EXPECT_EQ(m_running, (std::vector<bool>{true, true})) << "never shown as stopped";
            EXPECT_TRUE(m_graber->isRunning());
        } else {
            ASSERT_TRUE(waitFor([&] { return !m_running.empty() && !m_running.back(); }));
            // Three times the keep-running wait, 900 ms, so a restart that should not come would
            // have shown by now.
            settle(3 * kFast.keepRunning);
            EXPECT_EQ(runs().size(), 1u);
            EXPECT_TRUE(m_records.empty());
            EXPECT_EQ(m_running, (std::vector<bool>{true, false}));
        }
    }
}

TEST_F(DownloadGraberTest, TheRuleReadsTheRecordCurrentAtTheExit) {
    // The first run waits for a newline from the controller before it exits, which leaves time to
    // replace the record.
    script("read 1\nexit 0\n--\nserve\n");
    DownloadGraber& g = graber(project("inprogress", nullptr));
    g.start();
    ASSERT_TRUE(waitForRuns(1));
    // The record at the start would allow a restart; this one, finished for 5000 s, does not. A
    // single run therefore proves that the exit looks at the current record.
    g.setProject(project("finished", 5000));
    ASSERT_TRUE(waitFor([&] { return !m_running.back(); }));
    settle(3 * kFast.keepRunning);
    EXPECT_EQ(runs().size(), 1u);
}

// A run that fails says why, and the downloader comes back by itself with a growing delay (a
// full disk at each keep-running tick); a refusal waits for another authorization instead. The
// exit is reported as before.
TEST_F(DownloadGraberTest, AFailedRunSaysWhyAndComesBackByItself) {
    using Kind = DownloadFailure::Kind;
    struct Case {
        const char* name;
        QString failingRun;  // the script of each failing run
        Kind kind;
        std::vector<std::optional<std::chrono::milliseconds>> retries;  // of three failed runs
    };
    // The last list gives the wait after the first, second, third and fourth failed run in a row.
    // A full disk does not use it and waits for the keep-running time of 300 ms.
    const DownloadGraber::Intervals intervals{
        100ms, 300ms, 150ms, 5000ms, {100ms, 200ms, 400ms, 400ms}};
    const std::vector<Case> cases = {
        {"outage",
         "err 2024/05/01 10:00:00 could not get remote inode: Get \"http://farm/\": Couldn't "
         "connect to server\\n\nexit 1\n",
         Kind::Unreachable,
         {100ms, 200ms, 400ms}},
        {"full disk",
         "err 2024/05/01 10:00:00 not enough space on /r: 12.4 GiB to download, 3.1 GiB "
         "free\\n\nexit 3\n",
         Kind::NotEnoughSpace,
         {300ms, 300ms, 300ms}},
        {"crash", "sleep 50\nexit 139\n", Kind::Failed, {100ms, 200ms, 400ms}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(recordPath());
        m_running.clear();
        // Three failing sections and a serving one, so the fourth run is the first that stays up.
        script(c.failingRun + "--\n" + c.failingRun + "--\n" + c.failingRun + "--\nserve\n");
        StdoutCapture out;
        DownloadGraber& g = graber(project("finished", 7200), intervals);  // would not keep running
        std::vector<std::optional<DownloadFailure>> failures;
        g.connectFailure(&g,
                         [&](const std::optional<DownloadFailure>& f) { failures.push_back(f); });
        g.start();
        // For the growing delays this takes at least 100 + 200 + 400 = 700 ms of waiting.
        ASSERT_TRUE(waitForRuns(4));
        ASSERT_TRUE(waitFor([&] { return g.isRunning(); }));
        std::vector<std::optional<std::chrono::milliseconds>> retries;
        for (const auto& f : failures) {
            if (!f)
                continue;  // cleared by the next start
            EXPECT_EQ(f->kind, c.kind);
            retries.push_back(f->retryIn);
        }
        // Comparing the whole list also checks the number of failures: one for each failed run and
        // none for the fourth.
        EXPECT_EQ(retries, c.retries);
        EXPECT_FALSE(g.failure());  // running again
        EXPECT_THAT(out.read().toStdString(), HasSubstr(tag() + " exited: "));
        if (c.kind == Kind::NotEnoughSpace) {
            // Both sizes are taken from the line the downloader wrote to its error output. The
            // text does not mention the retry, although retryIn is set.
            EXPECT_EQ(failures.front()->text(),
                      "Not enough disk space: 12.4 GiB to download, 3.1 GiB free");
        }
    }
}

TEST_F(DownloadGraberTest, ARefusedDownloadWaitsForANewAuthorization) {
    script(
        "err 2024/05/01 10:00:00 could not get remote inode: unexpected HTTP status: 403\\n\n"
        "exit 1\n--\nserve\n");
    // This project would run again after a clean exit, so the single run below shows that a
    // refusal is not covered by the keep-running rule.
    DownloadGraber& g = graber(project("inprogress", nullptr));
    g.start();
    ASSERT_TRUE(waitFor([&] { return g.failure().has_value(); }));
    EXPECT_EQ(g.failure()->kind, DownloadFailure::Kind::Refused);
    EXPECT_EQ(g.failure()->text(), "The farm refused the download (403)");
    // No time is set because no timer is going to start it; a changed authorization is what does.
    EXPECT_FALSE(g.failure()->retryIn);
    // The same authorization again (the next poll's record): still waiting.
    g.setProject(project("inprogress", nullptr));
    settle(3 * kFast.keepRunning);
    EXPECT_EQ(runs().size(), 1u);
    Json renewed = projectJson("inprogress", nullptr);
    renewed["authorization"] = "Bearer renewed";
    g.setProject(ProjectRecord::fromJson(renewed));
    // setProject() alone brings the downloader back here; the test does not call start() again.
    ASSERT_TRUE(waitForRuns(2));
    EXPECT_EQ(runs()[1]["authorization"], "Bearer renewed");
    EXPECT_FALSE(g.failure());
}

// A poll during the run brought the new authorization before the old one was refused: the
// refusal does not wait for yet another one.
TEST_F(DownloadGraberTest, ARefusalAfterTheRecordWasRenewedStartsAgainAtOnce) {
    // The 300 ms before the refusal leave room for the new record to arrive while the old
    // credential is still in use.
    script(
        "sleep 300\nerr 2024/05/01 10:00:00 server returned 403 for Images/a.png\\n\n"
        "exit 1\n--\nserve\n");
    DownloadGraber& g = graber(project("inprogress", nullptr));
    g.start();
    ASSERT_TRUE(waitForRuns(1));
    Json renewed = projectJson("inprogress", nullptr);
    renewed["authorization"] = "Bearer renewed";
    g.setProject(ProjectRecord::fromJson(renewed));
    // No further record is sent after the refusal. The controller has to notice by itself that its
    // record no longer holds the credential which was refused.
    ASSERT_TRUE(waitForRuns(2));
    EXPECT_EQ(runs()[1]["authorization"], "Bearer renewed");
}

// The user's stop is final, also while a failed run waits to come back.
TEST_F(DownloadGraberTest, StopAfterAFailureCancelsTheComeBack) {
    script("err could not get remote inode: Connection refused\\n\nexit 1\n--\nserve\n");
    const DownloadGraber::Intervals intervals{
        100ms, 300ms, 150ms, 5000ms, {200ms, 200ms, 200ms, 200ms}};
    DownloadGraber& g = graber(project("inprogress", nullptr), intervals);
    g.start();
    // Returns during the 200 ms wait after the failure, which is when stop() has a pending restart
    // to cancel.
    ASSERT_TRUE(waitFor([&] { return g.failure().has_value(); }));
    g.stop();
    // Stopping also clears the reason, so the views do not go on announcing another try.
    EXPECT_FALSE(g.failure());
    // Five times the retry delay, long enough for a timer that was not cancelled to show itself.
    settle(1000ms);
    EXPECT_EQ(runs().size(), 1u);
    EXPECT_FALSE(m_running.back());
}

TEST_F(DownloadGraberTest, ARestartWhoseStartFailsGoesToTheHandlers) {
    // Both timers that start the downloader again: the keep-running restart after a clean exit,
    // and the restart after the stop that restartIfRunning() asks for. Meanwhile the record lost
    // what a start needs.
    Json broken = projectJson("inprogress", nullptr);
    // The record can still be parsed without this member, since only a start reads it. That is how
    // a running project can come to hold a record that cannot be started.
    broken.erase("download_folders");
    struct Case {
        const char* name;
        std::string script;
        std::function<void(DownloadGraber&)> restart;
    };
    // The first downloader exits by itself, so its restart is already on the way and nothing needs
    // to be asked for. The second goes on serving until restartIfRunning() stops it.
    const std::vector<Case> cases = {
        {"keep running", "exit 0\n", [](DownloadGraber&) {}},
        {"restart after stop", "serve\n", [](DownloadGraber& g) { g.restartIfRunning(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(recordPath());
        m_running.clear();
        script(QString::fromStdString(c.script));
        DownloadGraber& g = graber(project("inprogress", nullptr));
        g.start();
        ASSERT_TRUE(waitForRuns(1));
        // Has to arrive before the restart timer fires, or the start would still succeed with the
        // whole record.
        g.setProject(ProjectRecord::fromJson(broken));
        c.restart(g);
        // A start made by a timer has no caller to catch its exception, so it must arrive at the
        // reporter. Compare ABrokenRecordFailsTheStartVisibly, where start() throws to the test.
        ASSERT_TRUE(waitFor([&] { return !m_reporter.handedOn().empty(); }));
        const std::vector<ExceptionDescription> failures = m_reporter.handedOn();
        // The reporter is shared by both cases. What is left in it would end the next case's wait
        // at once.
        m_reporter.clear();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_THAT(failures[0].value.toStdString(), HasSubstr("download_folders"));
        EXPECT_FALSE(g.isRunning());
        EXPECT_EQ(m_running.back(), false);
        EXPECT_TRUE(m_uncaught.values.empty());

        // It works on: with a whole record again, a start runs the downloader.
        g.setProject(project("finished", 7200));
        g.start();
        // The failed start launched no process and left no entry, so the second run is the one
        // started just above.
        ASSERT_TRUE(waitForRuns(2));
    }
}

TEST_F(DownloadGraberTest, StopWhileWaitingCancelsTheRestart) {
    script("exit 0\n--\nserve\n");
    // A wait long enough that the test surely stops it first, even on a loaded machine.
    const DownloadGraber::Intervals intervals{100ms, 2000ms, 150ms};
    DownloadGraber& g = graber(project("inprogress", 0), intervals);
    g.start();
    // The zeroed record comes with the clean exit, so from here on the controller is waiting for
    // its 2000 ms to pass.
    ASSERT_TRUE(waitFor([&] { return !m_records.empty(); }));
    ASSERT_EQ(m_records.back(), kZeroed);
    // No process exists during the wait although the last announced value is still true. That is
    // why stop() has to announce false itself.
    ASSERT_FALSE(g.isRunning());
    g.stop();
    EXPECT_EQ(m_running, (std::vector<bool>{true, false}));
    settle(intervals.keepRunning + 500ms);
    EXPECT_EQ(runs().size(), 1u);
    EXPECT_EQ(m_running.back(), false);
}

// Blocks without running the event loop until the process has ended (gone or a zombie), so
// that the controller learns of the end only afterwards.
bool blockUntilEnded(std::int64_t pid) {
    // Bounds the wait at 30 s. A child that does not end gives false and fails the test instead of
    // hanging it.
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (!processRuns(pid))
            return true;
        // Must not be replaced by waitFor() or settle(): those run the event loop, and the
        // controller would then handle the exit too early.
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST_F(DownloadGraberTest, StopWhileTheDownloaderEndsCleanlyIsNotUndoneByItsExit) {
    script("exit 0\n--\nserve\n");
    DownloadGraber& g = graber(project("inprogress", nullptr));
    g.start();
    const QDeadlineTimer deadline(30000);
    // Sleeps instead of using waitForRuns() for the same reason: no event may be handled between
    // start() and stop().
    while (runs().empty() && !deadline.hasExpired())
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(runs().size(), 1u);
    ASSERT_TRUE(blockUntilEnded(runs().at(0)["pid"].get<std::int64_t>()));
    g.stop();  // the clean exit is still waiting in the event queue
    ASSERT_TRUE(waitFor([&] { return !g.isRunning() && !m_running.back(); }));
    settle(3 * kFast.keepRunning);
    EXPECT_EQ(runs().size(), 1u) << "no restart after a stop";
    // One false and no more, although both the stop and the exit handled after it could have
    // announced the end.
    EXPECT_EQ(m_running, (std::vector<bool>{true, false}));
}

TEST_F(DownloadGraberTest, StopKillsARunningDownloader) {
    script("serve\n");
    StdoutCapture out;
    DownloadGraber& g = graber(project("inprogress", 0));
    g.start();
    // A first record shows that the child is up and answering, so stop() meets a process that
    // really runs.
    ASSERT_TRUE(waitFor([&] { return !m_records.empty(); }));
    g.stop();
    ASSERT_TRUE(waitFor([&] { return !g.isRunning(); }));
    settle(3 * kFast.keepRunning);
    EXPECT_EQ(m_running.front(), true);
    EXPECT_EQ(m_running.back(), false);
    EXPECT_EQ(runs().size(), 1u);
    const std::string printed = out.read().toStdString();
    // QProcess reports a killed child as crashed, so the message names both possibilities.
    EXPECT_THAT(printed, HasSubstr(tag() + " error: Killed (or crashed)\n"));
    EXPECT_THAT(printed, Not(HasSubstr("exited:")));  // the end that stop() asked for
}

TEST_F(DownloadGraberTest, StartWhileRunningStartsNoSecondProcess) {
    script("serve\n");
    StdoutCapture out;
    DownloadGraber& g = graber();
    g.start();
    ASSERT_TRUE(waitForRuns(1));
    g.start();
    // The second start announces true again, so a listener that shows the state stays right
    // although no process was added.
    EXPECT_EQ(m_running, (std::vector<bool>{true, true}));
    settle(300ms);
    EXPECT_EQ(runs().size(), 1u);
    EXPECT_THAT(out.read().toStdString(), HasSubstr(tag() + " already running\n"));
    // With the line ending included, the message must be the whole rest of the log line.
    EXPECT_THAT(log(), HasSubstr(std::string(" - WARNING - DownloadGraber - already running") +
                                 tarvolog::kLineEnding));
}

TEST_F(DownloadGraberTest, RestartIfRunningRestartsWithTheCurrentSettings) {
    script("serve\n");
    DownloadGraber& g = graber();
    g.restartIfRunning();  // nothing runs: nothing happens
    // Twice the 150 ms that a restart would wait, so a start set off by mistake would have
    // happened.
    settle(2 * kFast.restartAfterStop);
    EXPECT_TRUE(runs().empty());
    EXPECT_TRUE(m_running.empty());

    g.start();
    ASSERT_TRUE(waitFor([&] { return !m_records.empty(); }));
    // Changed while the first child runs with its old arguments. The new folder and filter may
    // show up in the second run.
    m_settings.set(m_id, DownloadSetting(m_dir.filePath("elsewhere"), "*.exr", ""));
    StdoutCapture out;
    g.restartIfRunning();
    ASSERT_TRUE(waitForRuns(2));
    ASSERT_TRUE(waitFor([&] { return g.isRunning() && m_running.back(); }));
    EXPECT_EQ(m_running.front(), true);
    // Unlike the restart after a clean exit, this one shows the project as stopped in between.
    EXPECT_NE(std::find(m_running.begin(), m_running.end(), false), m_running.end());
    EXPECT_EQ(runs().at(1)["args"],
              nlohmann::json({"-download-url", kDownloadUrl, "-filter", "*.exr",
                              m_dir.filePath("elsewhere").toStdString(), "Images", "Passes"}));
    EXPECT_THAT(out.read().toStdString(), HasSubstr(tag() + " restarting\n"));
    EXPECT_THAT(log(), HasSubstr(std::string(" - INFO - DownloadGraber restarting") +
                                 tarvolog::kLineEnding));
    EXPECT_THAT(log(), Not(HasSubstr("s3cr3t")));
    EXPECT_FALSE(processRuns(runs().at(0)["pid"].get<std::int64_t>()))
        << "the first one was killed";
}

TEST_F(DownloadGraberTest, StopAfterRestartIfRunningCancelsThePendingStart) {
    script("serve\n");
    // The wait between stop and start is stretched to 2000 ms, so the test can call stop() inside
    // it.
    const DownloadGraber::Intervals intervals{100ms, 300ms, 2000ms};
    DownloadGraber& g = graber(project(), intervals);
    g.start();
    ASSERT_TRUE(waitFor([&] { return !m_records.empty(); }));
    g.restartIfRunning();
    // The first child has ended now and the delayed start is still pending, the one moment this
    // test is about.
    ASSERT_TRUE(waitFor([&] { return !g.isRunning(); }));
    g.stop();
    settle(intervals.restartAfterStop + 500ms);
    EXPECT_EQ(runs().size(), 1u);
    EXPECT_FALSE(g.isRunning());
}

TEST_F(DownloadGraberTest, TheDownloaderIsFoundAmongTheResources) {
    const QString folder = m_dir.filePath("resources");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The controller looks for the program by this file name, so the copy of the fake must carry
    // it.
    ASSERT_TRUE(QFile::copy(QStringLiteral(FAKE_GRABER_PATH), folder + "/" + graberFileName()));
    const FolderResources resources({folder});
    const DownloadGraber g(project(), kDownloadUrl, resources, m_settings, m_reporter);
    // The path is known right after construction, before any start.
    EXPECT_EQ(g.programPath(), QDir(folder).filePath(graberFileName()));
    EXPECT_FALSE(g.isRunning());
    EXPECT_TRUE(runs().empty()) << "construction starts nothing";
}

TEST_F(DownloadGraberTest, AMissingDownloaderIsNamedInTheError) {
    const FolderResources emptyFolder({m_dir.filePath("resources")});
    const GraberResource gone(m_dir.filePath("gone/" + graberFileName()));
    const GraberResource nothing{QString()};
    // Three ways to find nothing: a folder that was not created, a path with no file behind it,
    // and a null path. All must end in the same error.
    const std::vector<const ResourceLookup*> lookups = {&emptyFolder, &gone, &nothing};
    // Built from graberFileName(), so on its own it would follow a wrong name. The literals per
    // platform below pin the name itself.
    const std::string expected =
        "The file " + graberFileName().toStdString() + " could not be found!";
#ifdef Q_OS_WIN
    EXPECT_EQ(expected, "The file tarvosync-graber.exe could not be found!");
#else
    EXPECT_EQ(expected, "The file tarvosync-graber could not be found!");
#endif
    for (const auto& lookup : lookups) {
        try {
            DownloadGraber g(project(), kDownloadUrl, *lookup, m_settings, m_reporter);
            ADD_FAILURE() << "constructed without a downloader";
        } catch (const GraberNotFoundError& e) {
            // Compares contents, not pointers, because expected is a std::string.
            EXPECT_EQ(e.what(), expected);
        }
    }
    // The error is logged as well as thrown, so it can be found even where the caller swallows the
    // exception.
    EXPECT_THAT(log(),
                HasSubstr(" - ERROR - DownloadGraber - " + expected + tarvolog::kLineEnding));
}

TEST_F(DownloadGraberTest, ANonJsonLastLineIsReportedAndTheDownloaderKeepsRunning) {
    // One write, so one read: only its last line counts. The first answer comes a whole
    // progress interval later, so it is read on its own.
    script(
        "out {\"BytesExpected\":1000,\\nnot a progress line\\n\n"
        "serve\n");
    StdoutCapture out;
    // The longer progress interval of 500 ms keeps the first answer out of the read that brings
    // the broken line.
    DownloadGraber& g = graber(project(), {500ms, 300ms, 150ms});
    g.start();
    ASSERT_TRUE(waitFor([&] { return m_records.size() >= 2; }));
    const std::string printed = out.read().toStdString();
    EXPECT_TRUE(g.isRunning());
    EXPECT_EQ(m_running, std::vector<bool>{true});
    // The broken write produced no record, so the first one is the first answer.
    EXPECT_EQ(m_records.at(0), progressRead(1));
    // Reported once, to the crash reporter; the exception handlers do not see it again.
    ASSERT_EQ(m_reporter.messages().size(), 1u);
    // The text comes from the JSON parser. The incomplete first line would fail too, but with one
    // message in all it was evidently not tried.
    EXPECT_THAT(m_reporter.messages().front(), HasSubstr("parse error"));
    EXPECT_TRUE(m_uncaught.values.empty());
    EXPECT_THAT(printed, HasSubstr(tag() + " not a progress line\n"));
    EXPECT_THAT(log(), HasSubstr(" - ERROR - stdoutReady - [json.exception.parse_error"));
}

// Read where it arrives: a line the views could not show never reaches a listener, and costs
// that line only.
TEST_F(DownloadGraberTest, AProgressLineWithoutWhatTheViewsShowIsReportedAndSkipped) {
    // 5 of 1000 bytes is unfinished, so the rate is required and its absence makes the line
    // unusable, though it is valid JSON.
    script("out {\"BytesExpected\":1000,\"BytesCompleted\":5}\\n\nserve\n");
    StdoutCapture out;
    DownloadGraber& g = graber(project(), {500ms, 300ms, 150ms});
    g.start();
    ASSERT_TRUE(waitFor([&] { return m_records.size() >= 1; }));
    EXPECT_EQ(m_records.at(0), progressRead(1));
    EXPECT_TRUE(g.isRunning());
    ASSERT_EQ(m_reporter.messages().size(), 1u);
    // The parser accepted this line; the message is the one DownloadProgress::fromJson() gives.
    EXPECT_EQ(m_reporter.messages().front(),
              R"(the progress record has no number "BytesPerSecondSinceStart")");
    EXPECT_TRUE(m_uncaught.values.empty());
    EXPECT_THAT(out.read().toStdString(),
                HasSubstr(tag() + R"( {"BytesExpected":1000,"BytesCompleted":5})" + "\n"));
    EXPECT_THAT(log(), HasSubstr(" - ERROR - stdoutReady - the progress record has no number"));
}

TEST_F(DownloadGraberTest, AProgressLineNestedTooDeepIsRefusedAndLogged) {
    // 200 opening and 200 closing brackets are well-formed JSON, so the depth alone, 200 against a
    // limit of 128, is the reason for the refusal.
    script(QStringLiteral("out %1%2\\n\nserve\n")
               .arg(QString(200, QLatin1Char('[')), QString(200, QLatin1Char(']'))));
    DownloadGraber& g = graber(project(), {500ms, 300ms, 150ms});
    g.start();
    ASSERT_TRUE(waitFor([&] { return m_records.size() >= 1; }));
    EXPECT_EQ(m_records.at(0), progressRead(1));
    EXPECT_TRUE(g.isRunning());
    EXPECT_THAT(log(), HasSubstr(std::string(" - ERROR - stdoutReady - The JSON is nested deeper "
                                             "than 128 levels of arrays and objects") +
                                 tarvolog::kLineEnding));
}

TEST_F(DownloadGraberTest, AFailingListenerIsReportedAndTheNextRecordsStillArrive) {
    script("serve\n");
    DownloadGraber& g = graber();
    int calls = 0;
    // Runs after the fixture's own listener, so the record during which it throws is already in
    // m_records.
    g.connectProgress([&](const DownloadProgress&) {
        if (++calls == 1)
            throw std::runtime_error("listener failed");
    });
    g.start();
    ASSERT_TRUE(waitFor([&] { return m_records.size() >= 3; }));
    // Only the first call throws, so one message is expected. Later records arriving show that the
    // exception did not break the connection.
    EXPECT_EQ(m_reporter.messages(), std::vector<std::string>{"listener failed"});
    EXPECT_TRUE(m_uncaught.values.empty());
    EXPECT_TRUE(g.isRunning());
}

TEST_F(DownloadGraberTest, AClosedInputIsNotTakenForTheEndOfTheDownloader) {
    // The downloader stops reading (here: closes its input) and then ends cleanly: the failed
    // write of a newline must not show the project as stopped while it waits to run again.
    script("closein\nsleep 600\nexit 0\n--\nserve\n");
    StdoutCapture out;
    // The newline is written every 100 ms, so several writes fall into the 600 ms with the input
    // closed.
    graber(project("inprogress", 0)).start();
    ASSERT_TRUE(waitForRuns(2));
    const std::string printed = out.read().toStdString();
    EXPECT_THAT(printed, HasSubstr(tag() + " error: WriteError\n"));
    // No false between the two starts: a write error says nothing about whether the process has
    // ended.
    EXPECT_EQ(m_running, (std::vector<bool>{true, true}));
    EXPECT_EQ(m_records.at(0), kZeroed);
}

TEST_F(DownloadGraberTest, ADownloaderThatCannotBeAskedForProgressAnyMoreIsStopped) {
    // Its input closed for good while it goes on running: no progress can come any more, so
    // after the grace the run ends, visibly and with the reason in the log, and is not restarted.
    script("closein\nsleep 30000\nexit 0\n");
    StdoutCapture out;
    // The fourth value, 500 ms, is the grace between the failed pipe and the stop. The child would
    // otherwise sleep for 30 s.
    DownloadGraber& g = graber(project("inprogress", 0), {100ms, 300ms, 150ms, 500ms});
    g.start();
    ASSERT_TRUE(waitFor([&] { return !m_running.empty() && !m_running.back(); }));
    // The project is in progress and would be run again after a clean exit, so this wait shows
    // that a forced end is not followed by a restart.
    settle(3 * kFast.keepRunning);
    const std::string printed = out.read().toStdString();
    EXPECT_FALSE(g.isRunning());
    EXPECT_EQ(runs().size(), 1u);
    EXPECT_THAT(printed, HasSubstr(tag() + " error: WriteError\n"));
    EXPECT_THAT(printed, HasSubstr(tag() + " stopped: a pipe failed\n"));
    EXPECT_THAT(printed, Not(HasSubstr("exited:")));
    EXPECT_THAT(log(), HasSubstr(std::string(" - ERROR - DownloadGraber - its pipe failed and it "
                                             "still runs: stopping it") +
                                 tarvolog::kLineEnding));
    // The reason also goes to the reporter as a breadcrumb, with the project's id in front.
    const auto breadcrumbs = m_reporter.breadcrumbs();
    EXPECT_TRUE(std::any_of(breadcrumbs.begin(), breadcrumbs.end(), [&](const auto& b) {
        return b.category == QStringLiteral("downloader") &&
               b.message == QStringLiteral("%1:stopped: a pipe failed").arg(m_id);
    }));
}

TEST_F(DownloadGraberTest, AProgramThatCannotStartIsReported) {
    // A file that exists under the right name, so the lookup succeeds and the failure comes from
    // the start itself.
    const QString notExecutable = m_dir.filePath(graberFileName());
    QFile file(notExecutable);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a program");
    // Closed first, so the content is on disk and no open handle affects the attempt to run it.
    file.close();
    StdoutCapture out;
    const GraberResource resource(notExecutable);
    // Built directly because graber() uses the fake. The fixture's lists stay empty, so this test
    // collects the running states itself.
    DownloadGraber g(project("inprogress", 0), kDownloadUrl, resource, m_settings, kFast,
                     m_reporter);
    std::vector<bool> running;
    g.connectIsRunning([&](bool value) { running.push_back(value); });
    g.start();
    // The start announces true before the failure is known, and the failure then adds false.
    ASSERT_TRUE(waitFor([&] { return running.size() >= 2; }));
    settle(3 * kFast.keepRunning);
    EXPECT_EQ(running.front(), true);
    EXPECT_EQ(running.back(), false);
    EXPECT_FALSE(g.isRunning());
    EXPECT_THAT(out.read().toStdString(), HasSubstr(tag() + " error: FailedToStart\n"));
    EXPECT_THAT(log(), HasSubstr(std::string(" - ERROR - DownloadGraber - error: FailedToStart") +
                                 tarvolog::kLineEnding));
}

TEST_F(DownloadGraberTest, DestroyingTheControllerEndsTheDownloader) {
    script("serve\n");
    graber().start();
    ASSERT_TRUE(waitFor([&] { return !m_records.empty(); }));
    const auto pid = runs().at(0)["pid"].get<std::int64_t>();
    // Taken before the controller goes. The list belongs to the fixture and can still be read
    // afterwards.
    const std::size_t emitted = m_running.size();
    m_graber.reset();
    // Checked at once, without running the event loop, so the destructor itself must have ended
    // the child before it returned.
    EXPECT_FALSE(processRuns(pid));
    EXPECT_EQ(m_running.size(), emitted) << "no signal from a destroyed controller";
}

TEST_F(DownloadGraberTest, ABrokenRecordFailsTheStartVisibly) {
    // What only a start reads: the record is listed, its start fails and says which member.
    const std::vector<std::pair<std::function<void(Json&)>, std::string>> breakages = {
        {[](Json& r) { r.erase("download_folders"); }, "has no member \"download_folders\""},
        {[](Json& r) { r["authorization"] = nullptr; }, "\"authorization\" of project"},
        {[](Json& r) { r["download_folders"][1]["name"] = 7; }, "\"name\" of a download folder"},
    };
    script("exit 0\n");
    // Each round breaks one member of a fresh copy. The wrong name sits in the second folder, so
    // looking at the first one would not be enough to find it.
    for (std::size_t i = 0; i < breakages.size(); ++i) {
        SCOPED_TRACE(i);
        m_running.clear();
        Json record = projectJson();
        breakages[i].first(record);
        DownloadGraber& g = graber(ProjectRecord::fromJson(record));
        try {
            g.start();
            ADD_FAILURE() << "started";
        } catch (const ProjectRecordError& e) {
            EXPECT_THAT(e.what(), HasSubstr(breakages[i].second));
        }
        // The start was announced before the record was read, so the failure has to take it back
        // before the exception leaves start().
        EXPECT_EQ(m_running, (std::vector<bool>{true, false}));
        EXPECT_FALSE(g.isRunning());
    }
    settle(200ms);
    // The record file is not removed between the rounds, so this covers all of them.
    EXPECT_TRUE(runs().empty());
}

}  // namespace

TEST(DownloadFailureText, SaysWhatHappenedAndWhenItIsTriedAgain) {
    using Kind = DownloadFailure::Kind;
    // The members are the kind, the size needed, the size free, the HTTP status and the time until
    // the next try. The row for a full disk has such a time, but its text leaves it out.
    const std::pair<DownloadFailure, const char*> cases[] = {
        {{Kind::Unreachable, {}, {}, 0, std::chrono::minutes(2)},
         "Cannot reach the download server, trying again in 2 min"},
        {{Kind::Unreachable, {}, {}, 0, std::chrono::minutes(10)},
         "Cannot reach the download server, trying again in 10 min"},
        {{Kind::NotEnoughSpace, "12.4 GiB", "3.1 GiB", 0, std::chrono::minutes(1)},
         "Not enough disk space: 12.4 GiB to download, 3.1 GiB free"},
        {{Kind::Refused, {}, {}, 403, std::nullopt}, "The farm refused the download (403)"},
        {{Kind::Failed, {}, {}, 0, std::chrono::minutes(5)},
         "The download stopped, trying again in 5 min"},
    };
    for (const auto& [failure, text] : cases)
        EXPECT_EQ(failure.text().toStdString(), text);
    // What the downloader writes decides the kind.
    EXPECT_EQ(DownloadFailure::fromExit(1, false, "x: server returned 401 Unauthorized").kind,
              Kind::Refused);
    // A denied permission without an HTTP status is an ordinary failure, which is tried again, and
    // not a refusal by the farm.
    EXPECT_EQ(DownloadFailure::fromExit(1, false, "could not download:  permission denied").kind,
              Kind::Failed);
    // With the second argument true, exit code 0 and no output still count as a failure.
    EXPECT_EQ(DownloadFailure::fromExit(0, true, "").kind, Kind::Failed);
}

// The last line of each remote folder's run carries its report; the controller keeps the
// project's, folder by folder.
TEST_F(DownloadGraberTest, EachFoldersLastLineUpdatesTheProjectsReport) {
    // Three of 240 files are unverified here, and the sequence lacks the frames 101 to 103.
    const std::string images =
        R"({"BytesExpected":0,"BytesCompleted":0,"FilesExpected":0,"FilesCompleted":0,)"
        R"("BytesPerSecondSinceStart":0,"Report":{"Folder":"Images","Files":240,)"
        R"("FilesVerified":237,"Bytes":1000,"BytesVerified":990,"FailedCheck":["a/b.exr"],)"
        R"("Sequences":[{"Name":"frame_####.png","First":1,"Last":240,"Frames":237,)"
        R"("MissingFrames":3,"Missing":"101–103"}]}})";
    const std::string passes =
        R"({"BytesExpected":0,"BytesCompleted":0,"FilesExpected":0,"FilesCompleted":0,)"
        R"("BytesPerSecondSinceStart":0,"Report":{"Folder":"Passes","Files":2,)"
        R"("FilesVerified":2,"Bytes":20,"BytesVerified":20,"FailedCheck":[],"Sequences":[]}})";
    // The pause keeps the two lines in separate reads. In one read only the last line would count
    // and the report on Images would be lost.
    script(QString::fromStdString("out " + images + "\\n\nsleep 100\nout " + passes +
                                  "\\n\nexit 0\n"));
    DownloadGraber& g = graber();
    std::vector<SyncReport> reports;
    g.connectReport(&g, [&](const SyncReport& r) { reports.push_back(r); });
    g.start();
    ASSERT_TRUE(waitFor([&] { return reports.size() == 2; }));
    const SyncReport& last = reports.back();
    // The totals add up both folders: 240 + 2 files, 237 + 2 verified, and 990 + 20 bytes
    // verified.
    EXPECT_EQ(last.files(), 242);
    EXPECT_EQ(last.filesVerified(), 239);
    EXPECT_EQ(last.bytesVerified(), 1010);
    // Passes is whole, but one folder with something missing is enough to leave the project
    // incomplete.
    EXPECT_FALSE(last.complete());
    const SyncReport::Folder& folder = last.folders.at(QStringLiteral("Images"));
    EXPECT_EQ(folder.failedCheck, QStringList{QStringLiteral("a/b.exr")});
    ASSERT_EQ(folder.sequences.size(), 1u);
    EXPECT_EQ(folder.sequences[0].missing, QStringLiteral("101–103"));
    EXPECT_EQ(folder.sequences[0].missingFrames, 3);
    EXPECT_EQ(m_records.size(), 2u);  // the progress went on as ever
}
