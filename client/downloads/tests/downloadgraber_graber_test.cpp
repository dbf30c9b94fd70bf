// The controller with the real tarvosync-graber against an in-process download server: the
// command line, the credential, the progress protocol and the exits as the program has them.
#ifdef TARVO_GRABER_EXE

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "downloadgraber_testing.h"
#include "downloads/downloadgraber.h"
#include "downloads/downloadsettings.h"
#include "recordingreporter.h"
#include "stdoutcapture.h"
#include "support/stub_farm.h"
#include "support/temp_dir.h"

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The server demands this value and the output is searched for its "farm-credential" part, so both
// have to change together.
constexpr const char* kSecret = "Bearer farm-credential-7";

using grabertesting::waitFor;

// A missing file reads like an empty one, so compare it with content that is not empty.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Wires one controller to a stub farm and collects what it reports. A test adds files to the farm,
// calls graber() to build the controller, starts it, and then looks at the local folder, the
// farm's request log and the collected records.
class DownloadGraberWithGraberTest : public ::testing::Test {
  protected:
    // Short intervals, so that a second run, or the absence of one, shows within a test.
    static constexpr DownloadGraber::Intervals kFast{100ms, 500ms, 150ms};

    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_farm.RequireAuthorization(kSecret);
    }

    // m_records and m_running are declared after m_graber and would be destroyed before it, while
    // its callbacks push into them. Resetting it here keeps them alive for anything reported
    // during its destruction.
    void TearDown() override { m_graber.reset(); }  // the child ends before the farm

    QString local() const { return m_dir.filePath("Renders/" + QString::number(m_id) + "_Forest"); }

    Json project(const Json& status, const Json& renderedFor,
                 std::vector<std::string> folders = {"Images", "Passes"}) const {
        Json downloadFolders = Json::array();
        for (const std::string& name : folders)
            downloadFolders.push_back({{"name", name}});
        return {{"id", m_id},
                {"filename", "Forest.vu3"},
                {"status", status},
                {"rendered_for_sec", renderedFor},
                {"safe_amount", 3},
                {"authorization", kSecret},
                {"download_folders", downloadFolders}};
    }

    // Stores the setting and connects both callbacks before the caller can start the controller,
    // so no early report is lost. The fixture owns the result: another call replaces the
    // controller and leaves the old reference dangling.
    DownloadGraber& graber(const Json& record, const QString& filter = {},
                           const QString& remoteSubfolder = {}) {
        m_settings.set(m_id, DownloadSetting(local(), filter, remoteSubfolder));
        m_graber = std::make_unique<DownloadGraber>(ProjectRecord::fromJson(record),
                                                    QString::fromStdString(m_farm.DownloadURL()),
                                                    m_program, m_settings, kFast, m_reporter);
        m_graber->connectProgress(
            [this](const DownloadProgress& progress) { m_records.push_back(progress); });
        m_graber->connectIsRunning([this](bool running) { m_running.push_back(running); });
        return *m_graber;
    }

    std::size_t listingRequests() const {
        std::size_t count = 0;
        // rfind() with position 0 matches only at the start of the request, and each match adds 1.
        // With a single remote folder the count equals the number of runs that asked for the
        // listing.
        for (const std::string& request : m_farm.Requests())
            count += request.rfind("GET /go/hash/", 0) == 0;
        return count;
    }

    // GoogleTest builds a new fixture for each test, so tests in one process get 7301, 7302 and so
    // on, and with them different local folder names.
    static inline qint64 s_nextId = 7301;
    const qint64 m_id = s_nextId++;
    QTemporaryDir m_dir;
    QSettings m_store{m_dir.filePath("settings.ini"), QSettings::IniFormat};
    DownloadSettings m_settings{m_store};
    testsupport::StubFarm m_farm;
    std::unique_ptr<DownloadGraber> m_graber;
    std::vector<DownloadProgress> m_records;
    std::vector<bool> m_running;
    const grabertesting::GraberResource m_program{QStringLiteral(TARVO_GRABER_EXE)};
    RecordingReporter m_reporter;
    grabertesting::RecordingHandler m_uncaught;
};

TEST_F(DownloadGraberWithGraberTest, SynchronisesEveryFolderWithTheCredentialFromTheEnvironment) {
    const std::string frame = testsupport::Bytes(300000, 1);  // above the sampling threshold
    const std::string pass = testsupport::Bytes(4000, 2);
    m_farm.AddFile("Images", "camera1/f0001.png", frame);
    m_farm.AddFile("Passes", "depth/f0001.exr", pass);

    StdoutCapture out;
    graber(project("finished", 7200)).start();
    // Waits for the process and for the report to the views, since a process may also end between
    // two runs without a stop being reported.
    ASSERT_TRUE(waitFor([&] { return !m_graber->isRunning() && !m_running.back(); }));
    const std::string printed = out.read().toStdString();

    EXPECT_EQ(readFile(local() + "/camera1/f0001.png").toStdString(), frame);
    EXPECT_EQ(readFile(local() + "/depth/f0001.exr").toStdString(), pass);
    ASSERT_FALSE(m_records.empty());
    const DownloadProgress& last = m_records.back();
    EXPECT_TRUE(last.complete);
    EXPECT_EQ(last.bytesCompleted, last.bytesExpected);
    // The equality above would also hold for 0 and 0, so this makes sure something was
    // transferred.
    EXPECT_GT(last.bytesExpected, 0);
    EXPECT_EQ(last.filesCompleted, last.filesExpected);
    EXPECT_GT(last.filesExpected, 0);
    for (const std::string& authorization : m_farm.Authorizations())
        EXPECT_EQ(authorization, kSecret);
    // One start and one end: a finished project is not run again after a clean exit.
    EXPECT_EQ(m_running, (std::vector<bool>{true, false}));
    EXPECT_TRUE(m_uncaught.values.empty()) << m_uncaught.values.front();
    EXPECT_THAT(printed, Not(HasSubstr("farm-credential")));
    EXPECT_THAT(printed, Not(HasSubstr("exited:")));
}

TEST_F(DownloadGraberWithGraberTest, FilterAndRemoteSubfolderReachTheProgram) {
    m_farm.AddFile("Images", "camera1/f0001.png", testsupport::Bytes(100, 3));
    m_farm.AddFile("Images", "camera1/f0001.exr", testsupport::Bytes(100, 4));
    m_farm.AddFile("Images", "camera2/f0001.png", testsupport::Bytes(100, 5));

    // Each of the other two files fails one condition: the .exr the filter, camera2 the subfolder.
    // The subfolder is not repeated locally, so camera1/f0001.png arrives as f0001.png.
    graber(project("finished", 7200, {"Images"}), "*.png", "/camera1/").start();
    ASSERT_TRUE(waitFor([&] { return !m_graber->isRunning() && !m_running.back(); }));

    EXPECT_TRUE(QFile::exists(local() + "/f0001.png"));
    EXPECT_FALSE(QFile::exists(local() + "/f0001.exr"));
    EXPECT_FALSE(QDir(local() + "/camera2").exists());
}

TEST_F(DownloadGraberWithGraberTest, ARenderingProjectIsSynchronisedAgainAfterACleanExit) {
    m_farm.AddFile("Images", "f0001.png", testsupport::Bytes(1000, 6));
    graber(project("inprogress", nullptr, {"Images"})).start();
    // One folder means one listing per run, so a second request proves a second run.
    ASSERT_TRUE(waitFor([&] { return listingRequests() >= 2; }));
    // Between the runs the views saw a zeroed record and never a stop.
    EXPECT_NE(std::find(m_records.begin(), m_records.end(), DownloadProgress::zeroed()),
              m_records.end());
    EXPECT_EQ(std::find(m_running.begin(), m_running.end(), false), m_running.end());
    m_graber->stop();
    ASSERT_TRUE(waitFor([&] { return !m_graber->isRunning() && !m_running.back(); }));
}

TEST_F(DownloadGraberWithGraberTest, StopEndsATransferInFlight) {
    m_farm.AddFile("Images", "f0001.png", testsupport::Bytes(500000, 7));
    // The listing still gets through while the file contents are held back, so the transfer cannot
    // finish before stop() is called.
    m_farm.HoldBodies();
    DownloadGraber& g = graber(project("inprogress", nullptr, {"Images"}));
    g.start();
    // One expected file shows that the listing has been read and the run has reached the transfer.
    ASSERT_TRUE(waitFor([&] { return !m_records.empty() && m_records.back().filesExpected == 1; }));
    g.stop();
    ASSERT_TRUE(waitFor([&] { return !g.isRunning(); }));
    m_farm.Release();
    // Three times the rerun interval, so a restart would have shown up in the listing count by
    // now.
    QTest::qWait(3 * static_cast<int>(kFast.keepRunning.count()));
    EXPECT_FALSE(m_running.back());
    EXPECT_EQ(listingRequests(), 1u) << "no restart after a stop";
}

TEST_F(DownloadGraberWithGraberTest, AListingThatCannotBeFetchedEndsWithExitedOne) {
    m_farm.AddFile("Images", "f0001.png", testsupport::Bytes(10, 8));
    m_farm.SetListingStatus("Images", 404);
    StdoutCapture out;
    graber(project("inprogress", nullptr, {"Images"})).start();
    ASSERT_TRUE(waitFor([&] { return !m_graber->isRunning() && !m_running.back(); }));
    // The project is still rendering, so after a clean exit a rerun would fall into this wait;
    // after a failure none may come.
    QTest::qWait(3 * static_cast<int>(kFast.keepRunning.count()));
    const std::string printed = out.read().toStdString();
    const std::string tag = "[downloader " + std::to_string(m_id) + "]";
    EXPECT_THAT(printed, HasSubstr(tag + " exited: 1\n"));
    EXPECT_THAT(printed, HasSubstr("could not get remote inode: unexpected HTTP status: 404"));
    EXPECT_EQ(listingRequests(), 1u) << "a failed downloader is not restarted";
}

}  // namespace

#endif  // TARVO_GRABER_EXE
