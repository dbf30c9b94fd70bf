// The batch keeps destination folders open between files; a kept folder must never stand in for
// another one, also once it has been dropped to make room.
#include <gtest/gtest.h>

#include "batch_support.h"
#include "graber/local_file.h"

namespace graber::testing {
namespace {

namespace fs = std::filesystem;

void Write(localfile::Folders& folders, const TempDir& dir, const std::string& rel,
           const std::string& content) {
    auto [place, err] = folders.Find(dir / "root", dir / ("root/" + rel), /*create=*/true);
    ASSERT_FALSE(err) << err.Text();
    localfile::File file;
    ASSERT_FALSE(file.Open(place, false));
    ASSERT_FALSE(file.Write(content.data(), content.size()));
    ASSERT_FALSE(file.Close());
}

TEST(Folders, EveryFileLandsAtItsOwnPathWhileFoldersAreKeptAndDropped) {
    // Names that share prefixes, revisited after their folder has been dropped (two kept).
    const std::vector<std::string> paths = {
        "a/b/c.png", "a/b.png",  "a/bc.png",    "ab/c.png", "a/b/d.png",
        "top.png",   "ab/d.png", "a/b/c/e.png", "a/b.png2", "top2.png",
    };
    TempDir dir;
    localfile::Folders folders(2);
    for (const auto& path : paths)
        Write(folders, dir, path, "content of " + path);
    for (const auto& path : paths)
        EXPECT_EQ(ReadFile(dir / ("root/" + path)), "content of " + path) << path;
}

TEST(Folders, FilesOfOneFolderShareItsHandle) {
    TempDir dir;
    localfile::Folders folders;
    auto [first, err1] = folders.Find(dir / "root", dir / "root/shots/1.png", true);
    auto [second, err2] = folders.Find(dir / "root", dir / "root/shots/2.png", true);
    ASSERT_FALSE(err1 || err2);
    EXPECT_EQ(first.Parent, second.Parent);
    EXPECT_EQ(first.Name, "1.png");
    EXPECT_EQ(second.Name, "2.png");
}

TEST(Folders, AMissingFolderIsOnlyMadeWhenAsked) {
    TempDir dir;
    fs::create_directories(dir.path() / "root");
    localfile::Folders folders;
    auto [absent, err] = folders.Find(dir / "root", dir / "root/new/f.png", false);
    EXPECT_TRUE(errors::IsNotExist(err)) << err.Text();
    EXPECT_FALSE(fs::exists(dir.path() / "root/new"));
    // Not remembered as missing: asked to create, it is made.
    auto [made, createErr] = folders.Find(dir / "root", dir / "root/new/f.png", true);
    ASSERT_FALSE(createErr) << createErr.Text();
    EXPECT_TRUE(fs::is_directory(dir.path() / "root/new"));
    auto [status, statErr] = localfile::Stat(made);
    EXPECT_FALSE(statErr);
    EXPECT_FALSE(status.Exists);
}

}  // namespace
}  // namespace graber::testing
