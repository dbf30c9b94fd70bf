// A project that arrived whole is announced once per completion, several at once in one group.
#include "notices/completionnotices.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QTest>

namespace {

using namespace std::chrono_literals;

ProjectRecord project(qint64 id, const char* filename, const char* status = "finished") {
    return ProjectRecord::fromJson({{"id", id},
                                    {"filename", filename},
                                    {"status", status},
                                    {"rendered_for_sec", 60},
                                    {"safe_amount", 1},
                                    {"authorization", "Bearer x"},
                                    {"download_folders", {{{"name", "Images"}}}}});
}

SyncReport report(qint64 files, qint64 verified, std::vector<SyncReport::Sequence> sequences = {}) {
    SyncReport r;
    SyncReport::Folder folder;
    folder.files = files;
    folder.filesVerified = verified;
    folder.bytes = folder.bytesVerified = 1288490188;
    folder.sequences = std::move(sequences);
    r.folders[QStringLiteral("forest_4821")] = folder;
    return r;
}

TEST(CompletionText, SaysWhatArrivedAndWhatTheFarmNeverProduced) {
    // The folder as the system writes it (D:\\Renders\\... on Windows).
    const QString folder = QStringLiteral("/home/a/Renders/4821_forest_chase");
    EXPECT_EQ(completionText(QStringLiteral("forest_chase.vu3"), report(240, 240), folder),
              QStringLiteral("forest_chase.vu3 is complete: 240 files verified (1.2 GiB) in ") +
                  QDir::toNativeSeparators(folder));
    const SyncReport gaps = report(
        237, 237, {{QStringLiteral("frame_####.png"), 1, 240, 237, 3, QStringLiteral("101–103")}});
    EXPECT_EQ(completionText(QStringLiteral("forest_chase.vu3"), gaps, QStringLiteral("/r"))
                  .toStdString(),
              "forest_chase.vu3 is complete: 237 of 240 frames, 101–103 missing on the farm");
}

class CompletionNoticesTest : public ::testing::Test {
  protected:
    CompletionNoticesTest() {
        QObject::connect(
            &notices, &CompletionNotices::completed, &notices,
            [this](const std::vector<CompletionNotice>& group) { groups.push_back(group); });
    }
    CompletionNotices notices{50ms};
    std::vector<std::vector<CompletionNotice>> groups;
};

TEST_F(CompletionNoticesTest, OncePerProjectAndCompletionGrouped) {
    notices.reportArrived(project(1, "a.vu3"), report(3, 3), QStringLiteral("/r/a"));
    notices.reportArrived(project(2, "b.vu3"), report(5, 5), QStringLiteral("/r/b"));
    // Not complete, or still rendering: nothing to say.
    notices.reportArrived(project(3, "c.vu3"), report(5, 4), QStringLiteral("/r/c"));
    notices.reportArrived(project(4, "d.vu3", "inprogress"), report(5, 5), QStringLiteral("/r/d"));
    QTest::qWait(200);
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].size(), 2u);
    EXPECT_EQ(groups[0][0].projectId, 1);
    EXPECT_EQ(groups[0][0].folder, "/r/a");
    EXPECT_EQ(groups[0][1].projectId, 2);

    // The downloader's next runs find the same completion: no second notice.
    notices.reportArrived(project(1, "a.vu3"), report(3, 3), QStringLiteral("/r/a"));
    QTest::qWait(200);
    EXPECT_EQ(groups.size(), 1u);
    // New frames, complete again: a new completion.
    notices.reportArrived(project(1, "a.vu3"), report(4, 4), QStringLiteral("/r/a"));
    QTest::qWait(200);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[1].size(), 1u);
}

// A project's folders report one after the other: the notice waits for the last, and says
// each gap once when the previews lack the same frames as the images.
TEST_F(CompletionNoticesTest, WaitsForEveryFolderOfTheProject) {
    ProjectRecord twoFolders = project(5, "e.vu3");
    twoFolders.downloadFolders = QStringList{QStringLiteral("e_5"), QStringLiteral("e_5_preview")};
    const SyncReport::Sequence gap{
        QStringLiteral("frame_####.png"), 1, 5, 4, 1, QStringLiteral("3")};
    SyncReport r = report(4, 4, {gap});
    notices.reportArrived(twoFolders, r, QStringLiteral("/r/e"));
    QTest::qWait(200);
    EXPECT_TRUE(groups.empty());
    r.folders[QStringLiteral("e_5_preview")] = r.folders.begin()->second;
    notices.reportArrived(twoFolders, r, QStringLiteral("/r/e"));
    QTest::qWait(200);
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].size(), 1u);
    EXPECT_EQ(groups[0][0].text.toStdString(),
              "e.vu3 is complete: 8 of 10 frames, 3 missing on the farm");
}

}  // namespace
