// A transfer never goes through a symbolic link below the local folder: a link where the file
// or one of its folders belongs fails that transfer, without a request, and whatever the link
// points at keeps its content.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "batch_support.h"
#include "localfs/localfs.h"
#include "test_server.h"

namespace graber::testing {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32  // making links needs a privilege on Windows
TEST(TransferLinks, ALinkWhereTheFileOrAFolderBelongsFailsWithoutTouchingItsTarget) {
    const struct {
        const char* name;
        const char* destination;  // below root
        const char* link;         // below root, pointing outside
        bool linkToFolder;
    } cases[] = {
        {"file link, outside file shorter: would be resumed", "frame.png", "frame.png", false},
        {"folder link on the way", "shots/frame.png", "shots", true},
        {"folder link higher up, folders to create below it", "shots/a/b/frame.png", "shots", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        TempDir dir;
        const std::string body = Body(1000);
        server.Put("/f", {.body = body});
        WriteFile(dir / "outside/frame.png", "precious");
        fs::create_directories(dir.path() / "root");
        fs::create_symlink(c.linkToFolder ? dir / "outside" : dir / "outside/frame.png",
                           dir / (std::string("root/") + c.link));

        Request order = Order(dir / (std::string("root/") + c.destination), server.url("/f"), 1000);
        order.Root = dir / "root";
        auto download = RunBatch({order});

        const errors::Error err = download->Responses().front()->Err();
        ASSERT_TRUE(err);
        EXPECT_TRUE(err.Is(localfs::ErrSymlink)) << err.Text();
        EXPECT_TRUE(server.Lines().empty());
        EXPECT_EQ(ReadFile(dir / "outside/frame.png"), "precious");
        EXPECT_FALSE(fs::exists(dir.path() / "outside/a"));
        EXPECT_TRUE(fs::is_symlink(dir.path() / "root" / c.link));
    }
}

// The local folder itself is the user's choice and may be a link.
TEST(TransferLinks, TheLocalFolderMayBeALink) {
    TestServer server;
    TempDir dir;
    server.Put("/f", {.body = "abc"});
    fs::create_directories(dir.path() / "real");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    Request order = Order(dir / "link/sub/f.png", server.url("/f"), 3);
    order.Root = dir / "link";
    auto download = RunBatch({order});
    EXPECT_EQ(OnlyError(*download), "");
    EXPECT_EQ(ReadFile(dir / "real/sub/f.png"), "abc");
}

#endif

}  // namespace
}  // namespace graber::testing
