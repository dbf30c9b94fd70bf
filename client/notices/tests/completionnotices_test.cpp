// A project that arrived whole is announced once per completion, several at once in one group.
#include "notices/completionnotices.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "downloads/downloadsettings.h"
#include "testlog.h"

namespace {

using namespace std::chrono_literals;

ProjectRecord project(qint64 id, const char* filename, const char* status = "finished") {
    return ProjectRecord::fromJson(
        {{"id", id},
         {"filename", filename},
         {"status", status},
         {"rendered_for_sec", 60},
         {"safe_amount", 1},
         {"authorization", "Bearer x"},
         {"download_folders", {{{"name", "forest_4821"}}, {{"name", "Passes"}}}}});
}

// The project's first folder with these figures; its second (limited to a subfolder) with one
// file, unless the report is of the first folder alone.
SyncReport report(qint64 files, qint64 verified, std::vector<SyncReport::Sequence> sequences = {},
                  bool firstFolderOnly = false) {
    SyncReport r;
    SyncReport::Folder folder;
    folder.files = files;
    folder.filesVerified = verified;
    folder.bytes = folder.bytesVerified = 1288490188;
    folder.sequences = std::move(sequences);
    r.folders[QStringLiteral("forest_4821")] = folder;
    if (!firstFolderOnly)
        r.folders[QStringLiteral("Passes/beauty")] = {1, 1, 10, 10, {}, {}};
    return r;
}

TEST(CompletionText, SaysWhatArrivedAndWhatTheFarmNeverProduced) {
    // The folder as the system writes it (D:\\Renders\\... on Windows).
    const QString folder = QStringLiteral("/home/a/Renders/4821_forest_chase");
    EXPECT_EQ(
        completionText(QStringLiteral("forest_chase.vu3"), report(240, 240, {}, true), folder),
        QStringLiteral("forest_chase.vu3 is complete: 240 files verified (1.2 GiB) in ") +
            QDir::toNativeSeparators(folder));
    const SyncReport gaps = report(
        237, 237, {{QStringLiteral("frame_####.png"), 1, 240, 237, 3, QStringLiteral("101–103")}},
        true);
    EXPECT_EQ(completionText(QStringLiteral("forest_chase.vu3"), gaps, QStringLiteral("/r"))
                  .toStdString(),
              "forest_chase.vu3 is complete: 237 of 240 frames, 101–103 missing on the farm");
}

class CompletionNoticesTest : public ::testing::Test {
  protected:
    CompletionNoticesTest() {
        for (const qint64 id : {1, 2, 3, 4})  // each one's downloader ran
            settings.getSaved(id, QStringLiteral("p.vu3"));
        follow(notices);
    }
    void follow(CompletionNotices& n) {
        QObject::connect(
            &n, &CompletionNotices::completed, &n,
            [this](const std::vector<CompletionNotice>& group) { groups.push_back(group); });
    }

    QTemporaryDir dir;
    QSettings store{dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
    DownloadSettings settings{store};
    CompletionNotices notices{settings, 50ms};
    std::vector<std::vector<CompletionNotice>> groups;
};

TEST_F(CompletionNoticesTest, OncePerProjectAndCompletionGrouped) {
    notices.reportArrived(project(1, "a.vu3"), report(3, 3), QStringLiteral("/r/a"));
    notices.reportArrived(project(2, "b.vu3"), report(5, 5), QStringLiteral("/r/b"));
    // Not complete, or still rendering: nothing to say.
    notices.reportArrived(project(3, "c.vu3"), report(5, 4), QStringLiteral("/r/c"));
    notices.reportArrived(project(4, "d.vu3", "inprogress"), report(5, 5), QStringLiteral("/r/d"));
    // One folder of two has reported, complete so far: the other one may still lack files.
    notices.reportArrived(project(3, "c.vu3"), report(5, 5, {}, true), QStringLiteral("/r/c"));
    // Complete again within the group, with more files: told of once, as it is now.
    notices.reportArrived(project(2, "b.vu3"), report(6, 6), QStringLiteral("/r/b"));
    QTest::qWait(200);
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].size(), 2u);
    EXPECT_EQ(groups[0][0].projectId, 1);
    EXPECT_EQ(groups[0][0].folder, "/r/a");
    EXPECT_EQ(groups[0][1].projectId, 2);
    EXPECT_EQ(groups[0][1].text.left(30), "b.vu3 is complete: 7 files ver");

    // The downloader's next runs find the same completion: no second notice.
    notices.reportArrived(project(1, "a.vu3"), report(3, 3), QStringLiteral("/r/a"));
    QTest::qWait(200);
    EXPECT_EQ(groups.size(), 1u);
    // New frames, complete again: a new completion.
    notices.reportArrived(project(1, "a.vu3"), report(4, 4), QStringLiteral("/r/a"));
    QTest::qWait(200);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[1].size(), 1u);

    // A project without a setting of its own has had no downloader: no report to trust.
    notices.reportArrived(project(5, "e.vu3"), report(5, 5), QStringLiteral("/r/e"));
    QTest::qWait(200);
    EXPECT_EQ(groups.size(), 2u);
}

// The client started again reads what it told of: the same completion is not told again, a new
// one (more files) is; a stored value that is no completion costs a second notice, nothing else.
TEST_F(CompletionNoticesTest, ARestartDoesNotTellTheSameCompletionAgain) {
    notices.reportArrived(project(1, "a.vu3"), report(3, 3), QStringLiteral("/r/a"));
    notices.reportArrived(project(2, "b.vu3"), report(5, 5), QStringLiteral("/r/b"));
    QTest::qWait(200);
    ASSERT_EQ(groups.size(), 1u);
    store.setValue(QStringLiteral("download/projects/2/announced_complete"), "5 many");
    store.sync();

    TestLog log;
    QSettings reopened(store.fileName(), QSettings::IniFormat);
    DownloadSettings restartedSettings(reopened);
    EXPECT_EQ(log.count("DownloadSettings - the stored completion of project 2 is ignored: it is "
                        "not \"<files> <bytes>\""),
              1)
        << log.text().toStdString();
    EXPECT_EQ(restartedSettings.announcedCompletion(1),
              (DownloadSettings::Completion{4, 1288490198}));
    EXPECT_EQ(restartedSettings.announcedCompletion(2), std::nullopt);
    EXPECT_TRUE(restartedSettings.hasSaved(2)) << "the setting stays";
    CompletionNotices restarted(restartedSettings, 50ms);
    follow(restarted);
    restarted.reportArrived(project(1, "a.vu3"), report(3, 3), QStringLiteral("/r/a"));
    restarted.reportArrived(project(2, "b.vu3"), report(5, 5), QStringLiteral("/r/b"));
    QTest::qWait(200);
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(groups[1].size(), 1u);
    EXPECT_EQ(groups[1][0].projectId, 2);
    restarted.reportArrived(project(1, "a.vu3"), report(4, 4), QStringLiteral("/r/a"));
    QTest::qWait(200);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[2][0].projectId, 1);
}

// The previews lack the same frames as the images: the gap is said once.
TEST(CompletionText, AGapThePreviewsShareIsSaidOnce) {
    const SyncReport::Sequence gap{
        QStringLiteral("frame_####.png"), 1, 5, 4, 1, QStringLiteral("3")};
    SyncReport r = report(4, 4, {gap});
    r.folders[QStringLiteral("forest_4821_preview")] = r.folders.at(QStringLiteral("forest_4821"));
    EXPECT_EQ(completionText(QStringLiteral("e.vu3"), r, QStringLiteral("/r")).toStdString(),
              "e.vu3 is complete: 8 of 10 frames, 3 missing on the farm");
}

}  // namespace
