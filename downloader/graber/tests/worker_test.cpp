// The Worker against a scripted download server: the listing request, and batches started from a
// listing and a local folder, with the real comparison and sampled hash.
#include "graber/worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch_support.h"
#include "graber/exchange.h"
#include "sparsehash/sparsehash.h"
#include "test_server.h"

namespace graber::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

std::string base64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t n = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                                (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

class WorkerTest : public ::testing::Test {
  protected:
    WorkerTest() {
        worker.DownloadURL = server.url("/dl/:folder");
        worker.Authorization = "Bearer farm-key";
        worker.HashFile = [hasher = sparsehash::DefaultHasher()](const localfs::File& file) {
            return hasher.SumFile(file);
        };
        worker.HTTPClient = TestClient();
    }

    // The listed hash of content, computed like the farm does.
    std::string hashOf(const std::string& content) {
        TempDir scratch;
        WriteFile(scratch / "f", content);
        auto [sum, err] = sparsehash::DefaultHasher().SumFile(scratch / "f");
        EXPECT_FALSE(err);
        return base64(sum);
    }

    // Serves files (path relative to the remote folder "render" -> content) and their listing.
    // listed overrides what the listing says a file contains.
    filesystem::Inode publish(const std::map<std::string, std::string>& files,
                              const std::map<std::string, std::string>& listed = {}) {
        nlohmann::json root = {{"isDir", true}, {"children", nlohmann::json::object()}};
        for (const auto& [path, content] : files) {
            server.Put("/dl/render/" + path, {.body = content});
            nlohmann::json* node = &root;
            std::size_t start = 0;
            for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos;
                 start = slash + 1) {
                nlohmann::json& child = (*node)["children"][path.substr(start, slash - start)];
                if (child.is_null())
                    child = {{"isDir", true}, {"children", nlohmann::json::object()}};
                node = &child;
            }
            const std::string& claimed = listed.count(path) ? listed.at(path) : content;
            (*node)["children"][path.substr(start)] = {{"size", claimed.size()},
                                                       {"hash", hashOf(claimed)}};
        }
        server.Put("/go/hash/render.json",
                   {.body = nlohmann::json{{"hasher", "murmur3"}, {"content", root}}.dump()});
        auto [tree, err] = worker.RemoteInode("render");
        EXPECT_FALSE(err) << err.Text();
        server.Forget();
        return tree;
    }

    std::shared_ptr<Download> download(const filesystem::Inode& tree,
                                       const glob::Matcher* matcher = nullptr) {
        auto [batch, err] = worker.DownloadInode(tree, "render", dir.path().string(), matcher);
        EXPECT_FALSE(err) << err.Text();
        if (batch)
            batch->WaitAllDone();
        return batch;
    }

    TestServer server;
    TempDir dir;
    Worker worker;
};

TEST_F(WorkerTest, RemoteURLInsertsThePathUnchanged) {
    worker.DownloadURL = "https://dl.example.com/dl/:folder?again=:folder";
    EXPECT_EQ(worker.remoteURL("render 42/Images"),
              "https://dl.example.com/dl/render 42/Images?again=:folder");
    worker.DownloadURL = "https://dl.example.com/files";
    EXPECT_EQ(worker.remoteURL("x"), "https://dl.example.com/files");
}

TEST_F(WorkerTest, ListingIsFetchedFromTheHashPath) {
    server.Put(
        "/go/hash/render 42.json",
        {.body =
             R"({"hasher":"murmur3","content":{"isDir":true,"children":{"a.png":{"size":3}}}})"});
    auto [tree, err] = worker.RemoteInode("render 42");
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(tree.CountFiles(), 1);
    EXPECT_THAT(server.Lines(), ElementsAre("GET /go/hash/render%2042.json"));
    EXPECT_EQ(server.Requests().front().authorization, "Bearer farm-key");
}

TEST_F(WorkerTest, ListingWithoutAuthorizationSendsNoHeader) {
    server.Put("/go/hash/r.json", {.body = R"({"content":{"isDir":true}})"});
    worker.Authorization.clear();
    auto [tree, err] = worker.RemoteInode("r");
    ASSERT_FALSE(err) << err.Text();
    EXPECT_FALSE(server.Requests().front().hasAuthorization);
}

TEST_F(WorkerTest, TemplateWithoutTheFilesPathIsTheListingAddress) {
    server.Put("/listing", {.body = R"({"content":{"isDir":true,"children":{"x":{"size":1}}}})"});
    worker.DownloadURL = server.url("/listing");
    auto [tree, err] = worker.RemoteInode("render");
    ASSERT_FALSE(err) << err.Text();
    EXPECT_THAT(server.Lines(), ElementsAre("GET /listing"));
}

TEST_F(WorkerTest, ListingStatusOtherThan200IsTheError) {
    server.On("/go/hash/render.json", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content(R"({"content":{"isDir":true}})", "application/json");
    });
    auto [tree, err] = worker.RemoteInode("render");
    EXPECT_EQ(err.Text(), "unexpected HTTP status: 404");
}

TEST_F(WorkerTest, ListingThatDoesNotReadIsTheReadersError) {
    for (const char* body :
         {"", "{\"content\":", "[1,2]", R"({"content":{"children":{"a":{"hash":"%%"}}}})"}) {
        server.Put("/go/hash/render.json", {.body = body});
        auto [tree, err] = worker.RemoteInode("render");
        EXPECT_TRUE(err) << body;
    }
}

TEST_F(WorkerTest, ListingSlowerThanTheDeadlineFails) {
    worker.ListingTimeout = std::chrono::milliseconds(500);
    server.Put("/go/hash/render.json",
               {.body = R"({"content":{"isDir":true}})" + std::string(40000, ' '),
                .pieceDelay = std::chrono::milliseconds(200)});
    const auto start = std::chrono::steady_clock::now();
    auto [tree, err] = worker.RemoteInode("render");
    EXPECT_TRUE(err.Is(ErrDeadlineExceeded)) << err.Text();
    EXPECT_THAT(err.Text(),
                HasSubstr("Get \"" + server.url("/go/hash/render.json") + "\": deadline exceeded"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(WorkerTest, UnreachableServerIsTheClientsError) {
    worker.DownloadURL = "http://127.0.0.1:1/dl/:folder";
    auto [tree, err] = worker.RemoteInode("render");
    EXPECT_THAT(err.Text(), HasSubstr("Get \"http://127.0.0.1:1/go/hash/render.json\": "));
}

TEST_F(WorkerTest, CompleteFolderIsUpToDate) {
    auto tree = publish({{"a.png", "aaa"}});
    WriteFile(dir / "a.png", "aaa");
    auto [batch, err] = worker.DownloadInode(tree, "render", dir.path().string(), nullptr);
    EXPECT_EQ(batch, nullptr);
    EXPECT_TRUE(err.SameAs(ErrUpToDate));
    EXPECT_TRUE(server.Lines().empty());
}

TEST_F(WorkerTest, NothingSelectedByTheFilterIsUpToDateWithFilters) {
    auto tree = publish({{"a.png", "aaa"}, {"b.exr", "bbb"}});
    WriteFile(dir / "a.png", "aaa");
    const glob::Matcher matcher("/*.png");
    auto [batch, err] = worker.DownloadInode(tree, "render", dir.path().string(), &matcher);
    EXPECT_EQ(batch, nullptr);
    EXPECT_TRUE(err.SameAs(ErrUpToDateFiltered));
}

TEST_F(WorkerTest, MissingFilesAreFetchedBelowTheRemotePath) {
    auto tree = publish(
        {{"Images/a b.png", Body(1000, 1)}, {"Images/c.png", Body(300000, 2)}, {"d.exr", "d"}});
    auto batch = download(tree);
    ASSERT_TRUE(batch);
    EXPECT_FALSE(batch->Err()) << batch->Err().Text();
    EXPECT_THAT(server.Lines(),
                UnorderedElementsAre("GET /dl/render/Images/a%20b.png",
                                     "GET /dl/render/Images/c.png", "GET /dl/render/d.exr"));
    for (const Seen& seen : server.Requests())
        EXPECT_EQ(seen.authorization, "Bearer farm-key");
    EXPECT_EQ(ReadFile(dir / "Images/a b.png"), Body(1000, 1));
    EXPECT_EQ(ReadFile(dir / "Images/c.png"), Body(300000, 2));
    const Stats stats = batch->Stats();
    EXPECT_EQ(stats.FilesExpected, 3);
    EXPECT_EQ(stats.FilesCompleted, 3);
    EXPECT_EQ(stats.BytesExpected, 301001);
    EXPECT_EQ(stats.BytesCompleted, 301001);
}

TEST_F(WorkerTest, OneFailingFileOfThree) {
    auto tree = publish({{"a", "aa"}, {"b", "bb"}, {"c", "cc"}});
    server.Put("/dl/render/b", {.body = "bb", .status = 404});
    auto batch = download(tree);
    EXPECT_EQ(batch->Stats().FilesCompleted, 2);
    EXPECT_EQ(batch->Err().Text(), "1 error occurred:\n\t* " + server.url("/dl/render/b") +
                                       ": server returned 404 Not Found\n\n");
}

TEST_F(WorkerTest, MismatchAfterDownloadIsDeletedOrKept) {
    for (const bool remove : {true, false}) {
        TempDir out;
        worker.RemoveMismatch = remove;
        auto tree = publish({{"x.png", Body(5000, 7)}}, {{"x.png", Body(5000, 8)}});
        auto [batch, err] = worker.DownloadInode(tree, "render", out.path().string(), nullptr);
        ASSERT_TRUE(batch);
        batch->WaitAllDone();
        EXPECT_EQ(batch->Err().Text(), "1 error occurred:\n\t* " + server.url("/dl/render/x.png") +
                                           ": hash mismatch after download: /x.png\n\n");
        EXPECT_EQ(batch->Stats().FilesCompleted, 0);
        EXPECT_EQ(std::filesystem::exists(out / "x.png"), !remove);
    }
}

TEST_F(WorkerTest, MismatchedFileIsReplacedInTheSameRun) {
    auto tree = publish({{"x.png", Body(5000, 1)}});
    WriteFile(dir / "x.png", Body(5000, 2));
    auto batch = download(tree);
    EXPECT_FALSE(batch->Err());
    EXPECT_THAT(server.Lines(), ElementsAre("GET /dl/render/x.png"));
    EXPECT_EQ(ReadFile(dir / "x.png"), Body(5000, 1));
}

TEST_F(WorkerTest, MismatchedFileOutsideTheFilterIsKept) {
    auto tree = publish({{"keep.exr", Body(5000, 1)}, {"take.png", Body(5000, 3)}});
    WriteFile(dir / "keep.exr", Body(5000, 2));
    WriteFile(dir / "take.png", Body(5000, 4));
    const glob::Matcher matcher("/*.png");
    auto batch = download(tree, &matcher);
    ASSERT_TRUE(batch);
    EXPECT_FALSE(batch->Err());
    EXPECT_THAT(server.Lines(), ElementsAre("GET /dl/render/take.png"));
    EXPECT_EQ(ReadFile(dir / "keep.exr"), Body(5000, 2));
    EXPECT_EQ(ReadFile(dir / "take.png"), Body(5000, 3));
}

TEST_F(WorkerTest, PartialFileIsResumedAndChecked) {
    const std::string body = Body(500000, 5);
    auto tree = publish({{"big.exr", body}});
    WriteFile(dir / "big.exr", body.substr(0, 123456));
    auto batch = download(tree);
    EXPECT_FALSE(batch->Err()) << batch->Err().Text();
    EXPECT_THAT(server.Lines(),
                ElementsAre("HEAD /dl/render/big.exr", "GET /dl/render/big.exr bytes=123456-"));
    EXPECT_EQ(ReadFile(dir / "big.exr"), body);
}

TEST_F(WorkerTest, ListedFileWithoutHashIsFetchedWithoutCheck) {
    server.Put("/dl/render/n", {.body = "new"});
    filesystem::Inode tree;
    tree.IsDir = true;
    tree.Children["n"].Size = 3;
    auto batch = download(tree);
    EXPECT_FALSE(batch->Err());
    EXPECT_EQ(ReadFile(dir / "n"), "new");
}

TEST_F(WorkerTest, ProgressCountsEverythingFromTheStart) {
    auto tree = publish({{"a", std::string(10, 'a')}, {"b", std::string(10, 'b')}});
    server.Put("/dl/render/a",
               {.body = std::string(10, 'a'), .headerDelay = std::chrono::milliseconds(300)});
    server.Put("/dl/render/b",
               {.body = std::string(10, 'b'), .headerDelay = std::chrono::milliseconds(300)});
    auto [batch, err] = worker.DownloadInode(tree, "render", dir.path().string(), nullptr);
    ASSERT_TRUE(batch);
    const Stats first = batch->Stats();
    EXPECT_EQ(first.BytesExpected, 20);
    EXPECT_EQ(first.FilesExpected, 2);
    batch->WaitAllDone();
    EXPECT_EQ(batch->Stats().BytesCompleted, 20);
}

}  // namespace
}  // namespace graber::testing
