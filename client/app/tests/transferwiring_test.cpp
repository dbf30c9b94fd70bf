// The transfer controller, the run's downloaders and the real tarvosync-graber against an
// in-process download server: a cap reaches a running downloader, a pause stops every byte and
// the resume continues the partial file with a ranged request.
#include "app/transferwiring.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>

#include "downloads/downloaders.h"
#include "downloads/downloadsettings.h"
#include "faketransferclock.h"
#include "graberstandins.h"
#include "recordingreporter.h"
#include "support/stub_farm.h"
#include "support/temp_dir.h"
#include "transfers/transfercontroller.h"
#include "uploads/uploadingprojects.h"
#include "webapi/pollresult.h"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using testsupport::waitFor;
constexpr qint64 kMiB = 1 << 20;

class TransferWiringTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_settings.setLocalFolder(m_dir.filePath("projects"));
        m_settings.setAutoDownloadNewProject(true);
    }

    Json answer() const {
        return {{"account", {{"email", "artist@example.com"}, {"safe", 10}}},
                {"urls",
                 {{"refill", "https://farm.example/refill"},
                  {"project", "https://farm.example/app/projects/:id"},
                  {"download", m_farm.DownloadURL()}}},
                {"projects",
                 Json::array({{{"id", 4821},
                               {"filename", "forest.vu3"},
                               {"status", "inprogress"},
                               {"rendered_for_sec", nullptr},
                               {"safe_amount", 1.5},
                               {"authorization", "Bearer t"},
                               {"download_folders", Json::array({{{"name", "Images"}}})}}})}};
    }
    // What has arrived: the partial file under its temporary name, then the file.
    qint64 sizeOnDisk() const {
        const QFileInfo landed(m_dir.filePath("projects/4821_forest/take.bin"));
        if (landed.exists())
            return landed.size();
        return QFileInfo(m_dir.filePath("projects/4821_forest/.take.bin.tarvopart")).size();
    }

    QTemporaryDir m_dir;
    QSettings m_store{m_dir.filePath("settings.ini"), QSettings::IniFormat};
    DownloadSettings m_settings{m_store};
    RecordingReporter m_reporter;
    testsupport::GraberResource m_graber{QStringLiteral(TARVO_GRABER_EXE)};
    testsupport::StubFarm m_farm;
    FakeTransferClock m_clock{QDateTime(QDate(2027, 1, 4), QTime(9, 0), Qt::UTC), QTimeZone::utc()};
};

TEST_F(TransferWiringTest, APausedDownloadMovesNoByteAndResumesWithRangeByteForByte) {
    const std::string take = testsupport::Bytes(6 * kMiB, 3);
    m_farm.AddFile("Images", "take.bin", take);
    TransferController controller(m_store, m_clock, 0ms);
    TransferSettings capped;
    capped.downloadCap = 2 * kMiB;
    ASSERT_EQ(controller.applySettings(capped), "");
    Downloaders downloaders(m_graber, m_settings, m_reporter);
    UploadingProjects uploads(m_reporter);
    TransferWiring wiring(controller, downloaders, uploads);
    // The first list only lists: the project starts with the second, as a new one would.
    downloaders.merge(PollResult::fromAnswer(Json{{"account", answer()["account"]},
                                                  {"urls", answer()["urls"]},
                                                  {"projects", Json::array()}}));
    downloaders.merge(PollResult::fromAnswer(answer()));
    ASSERT_TRUE(downloaders.isRunning(4821));
    EXPECT_EQ(controller.downloadShare(4821), 2 * kMiB);

    // The cap holds: after a second and a half, far less than the 6 MiB that an uncapped local
    // transfer would have had.
    ASSERT_TRUE(waitFor([&] { return sizeOnDisk() >= kMiB; }, 20000));
    const qint64 early = sizeOnDisk();
    EXPECT_LT(early, 4 * kMiB);

    controller.pauseFor(15min);
    EXPECT_TRUE(downloaders.isHeld());
    ASSERT_TRUE(waitFor([&] { return !downloaders.graber(4821)->isRunning(); }, 10000));
    EXPECT_TRUE(downloaders.isWaitingForRelease(4821));
    const qint64 paused = sizeOnDisk();
    ASSERT_LT(paused, 6 * kMiB);
    QTest::qWait(1500);
    EXPECT_EQ(sizeOnDisk(), paused) << "bytes moved while paused";
    // A start by hand while paused waits for the resume too.
    downloaders.start(4821);
    QTest::qWait(300);
    EXPECT_FALSE(downloaders.graber(4821)->isRunning());

    m_clock.advance(15 * 60);
    EXPECT_FALSE(controller.isPaused());
    // Landed: the whole file under its own name, once checked (the temporary one is full first).
    const QString landed = m_dir.filePath("projects/4821_forest/take.bin");
    ASSERT_TRUE(waitFor([&] { return QFileInfo(landed).size() == 6 * kMiB; }, 30000));
    QFile file(landed);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().toStdString() == take);
    // The resumed run asked only for the rest, from the size the pause left on disk or later.
    bool ranged = false;
    for (const std::string& range : m_farm.Ranges()) {
        if (range.rfind("bytes=", 0) == 0 && std::stoll(range.substr(6)) >= paused)
            ranged = true;
    }
    EXPECT_TRUE(ranged);
}

TEST_F(TransferWiringTest, ACapChangeReachesTheRunningDownloader) {
    const std::string take = testsupport::Bytes(6 * kMiB, 5);
    m_farm.AddFile("Images", "take.bin", take);
    TransferController controller(m_store, m_clock, 0ms);
    TransferSettings slow;
    slow.downloadCap = 256 * 1024;
    ASSERT_EQ(controller.applySettings(slow), "");
    Downloaders downloaders(m_graber, m_settings, m_reporter);
    UploadingProjects uploads(m_reporter);
    TransferWiring wiring(controller, downloaders, uploads);
    downloaders.merge(PollResult::fromAnswer(Json{{"account", answer()["account"]},
                                                  {"urls", answer()["urls"]},
                                                  {"projects", Json::array()}}));
    downloaders.merge(PollResult::fromAnswer(answer()));
    QTest::qWait(2000);
    EXPECT_LT(sizeOnDisk(), kMiB);
    // No cap: the rest arrives within seconds (at 256 KiB/s it would take 20 or more).
    ASSERT_TRUE(downloaders.graber(4821)->isRunning());
    ASSERT_EQ(controller.applySettings(TransferSettings{}), "");
    ASSERT_TRUE(waitFor([&] { return sizeOnDisk() == 6 * kMiB; }, 14000)) << sizeOnDisk();
}

}  // namespace
