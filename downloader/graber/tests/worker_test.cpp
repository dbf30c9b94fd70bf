// The Worker against a scripted download server: the listing request, and batches started from a
// listing and a local folder, with the real comparison and sampled hash.
#include "graber/worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <optional>

#include "batch_support.h"
#include "filesystem/tests/undeletable.h"
#include "graber/exchange.h"
#include "graber/space.h"
#include "sparsehash/sparsehash.h"
#include "test_server.h"

namespace graber::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Packs up to three bytes into a 24-bit number and emits it as four 6-bit characters. Missing
// bytes count as zero and their characters become '='. The single byte 0x4D gives n = 0x4D0000,
// whose sextets 19 and 16 print as "TQ==". Empty input gives an empty string.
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
        // The server's own address goes into the template, so listing requests and file transfers
        // both reach the scripted server.
        worker.DownloadURL = server.url("/dl/:folder");
        worker.Authorization = "Bearer farm-key";
        // The hasher lives inside the closure, so the callback does not depend on anything that
        // ends with the constructor. It is the same default hasher that hashOf() uses, which is
        // what makes listed and local hashes comparable.
        worker.HashFile = [hasher = sparsehash::DefaultHasher()](const localfs::File& file,
                                                                 std::int64_t size) {
            return hasher.SumFile(file, size);
        };
        worker.HTTPClient = TestClient();
    }

    // The listed hash of content, computed like the farm does.
    std::string hashOf(const std::string& content) {
        // The sample is written outside dir, so it can never show up in the folder that the worker
        // compares.
        TempDir scratch;
        WriteFile(scratch / "f", content);
        auto [sum, err] = sparsehash::DefaultHasher().SumFile(scratch / "f");
        EXPECT_FALSE(err);
        return base64(sum);
    }

    // Serves files (path relative to the remote folder "render" -> content) and their listing.
    // listed overrides what the listing says a file contains.
    // hasher names the scheme in the listing (none: no "hasher" member).
    filesystem::Inode publish(const std::map<std::string, std::string>& files,
                              const std::map<std::string, std::string>& listed = {},
                              const std::optional<std::string>& hasher = "murmur3") {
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
        nlohmann::json listing = {{"content", root}};
        if (hasher)
            listing["hasher"] = *hasher;
        server.Put("/go/hash/render.json", {.body = listing.dump()});
        auto [tree, err] = worker.RemoteInode("render");
        EXPECT_FALSE(err) << err.Text();
        server.Forget();
        return tree;
    }

    // Runs a batch to its end, so callers can read final statistics, errors and files at once. A
    // run that starts no batch returns null and has already failed the expectation on err.
    std::shared_ptr<Download> download(const filesystem::Inode& tree,
                                       const glob::Matcher* matcher = nullptr) {
        auto [batch, err] = worker.DownloadInode(tree, "render", dir.path().string(), matcher);
        EXPECT_FALSE(err) << err.Text();
        if (batch)
            batch->WaitAllDone();
        return batch;
    }

    // Members are destroyed in reverse order: the worker goes first, while the folder and the
    // server it was using still exist.
    TestServer server;
    TempDir dir;
    Worker worker;
};

// Just the first ":folder" is replaced, and the space is not escaped at this stage. A template
// without the placeholder comes back as it is.
TEST_F(WorkerTest, RemoteURLInsertsThePathUnchanged) {
    worker.DownloadURL = "https://dl.example.com/dl/:folder?again=:folder";
    EXPECT_EQ(worker.remoteURL("render 42/Images"),
              "https://dl.example.com/dl/render 42/Images?again=:folder");
    worker.DownloadURL = "https://dl.example.com/files";
    EXPECT_EQ(worker.remoteURL("x"), "https://dl.example.com/files");
}

// The "/dl/:folder" part of the template turns into "/go/hash/<folder>.json". The space is sent as
// %20, although the scripted path is registered with a plain space.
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

// An empty Authorization must leave the header out altogether, not send it with an empty value.
TEST_F(WorkerTest, ListingWithoutAuthorizationSendsNoHeader) {
    server.Put("/go/hash/r.json", {.body = R"({"content":{"isDir":true}})"});
    worker.Authorization.clear();
    auto [tree, err] = worker.RemoteInode("r");
    ASSERT_FALSE(err) << err.Text();
    EXPECT_FALSE(server.Requests().front().hasAuthorization);
}

// With no "/dl/:folder" to rewrite, the template is requested unchanged and the folder name does
// not appear in the request.
TEST_F(WorkerTest, TemplateWithoutTheFilesPathIsTheListingAddress) {
    server.Put("/listing", {.body = R"({"content":{"isDir":true,"children":{"x":{"size":1}}}})"});
    worker.DownloadURL = server.url("/listing");
    auto [tree, err] = worker.RemoteInode("render");
    ASSERT_FALSE(err) << err.Text();
    EXPECT_THAT(server.Lines(), ElementsAre("GET /listing"));
}

TEST_F(WorkerTest, ListingStatusOtherThan200IsTheError) {
    server.On("/go/hash/render.json", [](const httplib::Request&, httplib::Response& res) {
        // The body is a valid listing on purpose: if the status were ignored, the call would
        // succeed.
        res.status = 404;
        res.set_content(R"({"content":{"isDir":true}})", "application/json");
    });
    auto [tree, err] = worker.RemoteInode("render");
    EXPECT_EQ(err.Text(), "unexpected HTTP status: 404");
}

TEST_F(WorkerTest, ListingThatDoesNotReadIsTheReadersError) {
    // Four ways to be unreadable: empty, cut off, an array instead of an object, and a hash that
    // is not base64. Just the presence of an error is checked, not its wording.
    for (const char* body :
         {"", "{\"content\":", "[1,2]", R"({"content":{"children":{"a":{"hash":"%%"}}}})"}) {
        server.Put("/go/hash/render.json", {.body = body});
        auto [tree, err] = worker.RemoteInode("render");
        EXPECT_TRUE(err) << body;
    }
}

TEST_F(WorkerTest, ListingSlowerThanTheDeadlineFails) {
    worker.ListingTimeout = std::chrono::milliseconds(500);
    // Blanks between the closing braces are legal JSON, so the listing is valid and nothing but
    // its slow arrival can make it fail.
    server.Put("/go/hash/render.json",
               {.body = R"({"content":{"isDir":true})" + std::string(40000, ' ') + "}",
                .pieceDelay = std::chrono::milliseconds(200)});
    const auto start = std::chrono::steady_clock::now();
    auto [tree, err] = worker.RemoteInode("render");
    EXPECT_TRUE(err.Is(ErrDeadlineExceeded)) << err.Text();
    EXPECT_THAT(err.Text(),
                HasSubstr("Get \"" + server.url("/go/hash/render.json") + "\": deadline exceeded"));
    // The call has to give up near its 500 ms deadline instead of waiting for the rest of the
    // body.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// gzip of prefix, then `spaces` blanks, then suffix, compressed piece by piece.
std::string gzipped(const std::string& prefix, std::size_t spaces, const std::string& suffix) {
    z_stream z{};
    // 15 selects the largest window, and adding 16 makes zlib write a gzip header and trailer
    // instead of its own wrapper. Run-length matching is enough for long runs of blanks.
    EXPECT_EQ(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 9, Z_RLE), Z_OK);
    std::string out;
    std::vector<unsigned char> buffer(1 << 16);
    // Compresses one piece and appends whatever output it yields; the stream state in z carries
    // over from piece to piece.
    auto feed = [&](const std::string& piece, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        z.avail_in = static_cast<uInt>(piece.size());
        // A completely filled buffer may mean that more output is pending, so deflate runs again
        // until it leaves room. By then the piece is used up and its memory can go.
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
    };
    feed(prefix, Z_NO_FLUSH);
    const std::string blanks(1 << 20, ' ');
    // Feeds blocks of 1 MiB with a shorter last one, so even 96 MiB of blanks never sits in memory
    // at once. Subtracting the minimum brings left to exactly zero without wrapping.
    for (std::size_t left = spaces; left > 0; left -= std::min(left, blanks.size()))
        feed(blanks.substr(0, std::min(left, blanks.size())), Z_NO_FLUSH);
    // Z_FINISH ends the stream and writes the trailer, so it must come with the last piece and no
    // earlier.
    feed(suffix, Z_FINISH);
    deflateEnd(&z);
    return out;
}

// A small compressed body that expands without end is refused once the listing passes its limit,
// and the deadline covers the expansion and the reading, not only the transfer.
TEST_F(WorkerTest, CompressedListingsAreBoundedAndTimed) {
    // Leaves three objects open: children, content and the root. The suffix "}}}" closes them
    // after the blanks, so each body is valid JSON once expanded.
    const std::string start = R"({"content":{"isDir":true,"children":{"a.png":{"size":1})";
    auto serve = [this](const std::string& body) {
        // The handler runs after serve() has returned, so it keeps its own copy of the body.
        server.On("/go/hash/render.json", [body](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content(body, "application/json");
        });
    };
    worker.MaxListingBytes = 8 << 20;

    const std::string over = gzipped(start, 64u << 20, "}}}");
    // Proves that the transferred bytes stay far below the 8 MiB limit, so the refusal must come
    // from the expanded size.
    ASSERT_LT(over.size(), 1u << 20);
    serve(over);
    auto [tooLarge, err] = worker.RemoteInode("render");
    EXPECT_EQ(err.Text(), "listing too large: more than 8 MiB");

    // 7 MiB of blanks plus the few bytes of JSON stay under 8 MiB, so the same kind of body is
    // accepted.
    serve(gzipped(start, 7u << 20, "}}}"));
    auto [fits, fitsErr] = worker.RemoteInode("render");
    EXPECT_FALSE(fitsErr) << fitsErr.Text();
    EXPECT_EQ(fits.CountFiles(), 1);

    // Arrives at once, but takes far longer than 30 ms to expand and read.
    worker.MaxListingBytes = 128 << 20;
    worker.ListingTimeout = std::chrono::milliseconds(30);
    // 96 MiB is below the raised limit of 128 MiB, which leaves the deadline as the reason to
    // fail.
    serve(gzipped(start, 96u << 20, "}}}"));
    auto [late, lateErr] = worker.RemoteInode("render");
    EXPECT_TRUE(lateErr.Is(ErrDeadlineExceeded)) << lateErr.Text();
    EXPECT_EQ(lateErr.Text(),
              "Get \"" + server.url("/go/hash/render.json") + "\": deadline exceeded");
}

// Sizes that do not add up within 64 bits would overflow every total of the batch.
TEST_F(WorkerTest, ListingWhoseSizesOverflowIsRefused) {
    // Each size is valid by itself. "a" already sits at the maximum, so the single byte of "b"
    // pushes the sum over, and the listing is refused before any batch exists.
    const std::string max = std::to_string(std::numeric_limits<std::int64_t>::max());
    server.Put("/go/hash/render.json", {.body = R"({"content":{"children":{"a":{"size":)" + max +
                                                R"(},"b":{"size":1}}}})"});
    auto [tree, err] = worker.RemoteInode("render");
    EXPECT_EQ(err.Text(), "invalid listing: the file sizes add up to more than " + max + " bytes");
}

// The error names the listing address, not the template. What follows the prefix is the client's
// own text and is left open.
TEST_F(WorkerTest, UnreachableServerIsTheClientsError) {
    worker.DownloadURL = "http://127.0.0.1:1/dl/:folder";
    auto [tree, err] = worker.RemoteInode("render");
    EXPECT_THAT(err.Text(), HasSubstr("Get \"http://127.0.0.1:1/go/hash/render.json\": "));
}

// Being up to date is reported as an error value with a null batch, so callers must check for it
// before using the batch. The empty log shows that the comparison needs no request.
TEST_F(WorkerTest, CompleteFolderIsUpToDate) {
    auto tree = publish({{"a.png", "aaa"}});
    WriteFile(dir / "a.png", "aaa");
    auto [batch, err] = worker.DownloadInode(tree, "render", dir.path().string(), nullptr);
    EXPECT_EQ(batch, nullptr);
    EXPECT_TRUE(err.SameAs(ErrUpToDate));
    EXPECT_TRUE(server.Lines().empty());
}

// The listing's "hasher" names the server's scheme and decides nothing: its hashes are the
// sampled MurmurHash3 whatever the name, and a server may name it as it likes (the demo farm
// names it otherwise than these tests do), so no name is refused and none changes which
// files are fetched.
TEST_F(WorkerTest, TheListingsHasherNameDecidesNothing) {
    const std::optional<std::string> names[] = {
        std::nullopt, "", "murmur3", "murmur3-x64-128-sparse", "sha256", "Hasher of\na \"farm\""};
    for (const auto& name : names) {
        SCOPED_TRACE(name.value_or("(no member)"));
        TempDir out;
        WriteFile(out / "same.png", Body(200000, 1));
        WriteFile(out / "changed.png", Body(5000, 2));
        auto tree = publish(
            {{"same.png", Body(200000, 1)}, {"changed.png", Body(5000, 3)}, {"new.png", "n"}}, {},
            name);
        ASSERT_EQ(tree.CountFiles(), 3);
        auto [batch, err] = worker.DownloadInode(tree, "render", out.path().string(), nullptr);
        ASSERT_TRUE(batch) << err.Text();
        batch->WaitAllDone();
        EXPECT_FALSE(batch->Err()) << batch->Err().Text();
        EXPECT_THAT(server.Lines(),
                    UnorderedElementsAre("GET /dl/render/changed.png", "GET /dl/render/new.png"));
        EXPECT_EQ(ReadFile(out / "changed.png"), Body(5000, 3));
        EXPECT_EQ(ReadFile(out / "new.png"), "n");
        server.Forget();
    }
}

TEST_F(WorkerTest, NothingSelectedByTheFilterIsUpToDateWithFilters) {
    auto tree = publish({{"a.png", "aaa"}, {"b.exr", "bbb"}});
    // b.exr is missing locally, but the filter leaves it out. That gives a different error value
    // from a folder that is complete without a filter.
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
    // Transfers of one batch may reach the server in any order, so the log is compared without
    // regard to it.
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
    // 1000 + 300000 + 1 bytes for the three files.
    EXPECT_EQ(stats.BytesExpected, 301001);
    EXPECT_EQ(stats.BytesCompleted, 301001);
}

TEST_F(WorkerTest, OneFailingFileOfThree) {
    auto tree = publish({{"a", "aa"}, {"b", "bb"}, {"c", "cc"}});
    // Replaces the answer that publish() scripted for b. The other two files still complete, and
    // the batch error lists just the failed one.
    server.Put("/dl/render/b", {.body = "bb", .status = 404});
    auto batch = download(tree);
    EXPECT_EQ(batch->Stats().FilesCompleted, 2);
    EXPECT_EQ(batch->Err().Text(), "1 error occurred:\n\t* " + server.url("/dl/render/b") +
                                       ": server returned 404 Not Found\n\n");
}

TEST_F(WorkerTest, MismatchAfterDownloadIsDeletedOrKept) {
    for (const bool remove : {true, false}) {
        // A fresh folder for each pass, so the file left or removed by one setting cannot
        // influence the other.
        TempDir out;
        worker.RemoveMismatch = remove;
        // Served and listed bodies have the same length and differ in content, so the size cannot
        // reveal the mismatch and the hash has to.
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
    // Same size, different content. The file is fetched whole with a plain GET, because resuming
    // would keep the wrong bytes.
    WriteFile(dir / "x.png", Body(5000, 2));
    auto batch = download(tree);
    EXPECT_FALSE(batch->Err());
    EXPECT_THAT(server.Lines(), ElementsAre("GET /dl/render/x.png"));
    EXPECT_EQ(ReadFile(dir / "x.png"), Body(5000, 1));
}

// A mismatched file that cannot be removed is never reported as fetched: its transfer fails with
// the removal's error, and the file stays as it was.
TEST_F(WorkerTest, AFileThatCannotBeReplacedIsAFailedTransfer) {
    auto tree = publish({{"shot/x.png", Body(5000, 1)}, {"y.png", "y"}});
    WriteFile(dir / "shot/x.png", Body(5000, 2));
    const fstest::Undeletable locked(dir / "shot");
    if (!locked.Ok())
        GTEST_SKIP() << "this file system cannot refuse a removal";
    auto batch = download(tree);

    EXPECT_EQ(batch->Stats().FilesCompleted, 1);
    const errors::Error err = batch->Err();
    ASSERT_TRUE(err);
    ASSERT_EQ(err.Members().size(), 1u);
    // The replacement cannot even be written beside it; the old file stays as it was.
    EXPECT_THAT(err.Members()[0].Text(), HasSubstr(server.url("/dl/render/shot/x.png") + ": open " +
                                                   (dir / "shot/.x.png.tarvopart") + ": "));
    EXPECT_FALSE(batch->PrepareErr());  // reported once, by the transfer
    EXPECT_THAT(server.Lines(),
                UnorderedElementsAre("GET /dl/render/shot/x.png", "GET /dl/render/y.png"));
    EXPECT_EQ(ReadFile(dir / "shot/x.png"), Body(5000, 2));
}

// Landing: what an earlier run left beside or under a file's name, and what this run sends for
// it and leaves. The final name only ever holds the old file or the checked new one.
struct LandingCase {
    const char* name;
    std::optional<std::string> final;  // the local file under its name before the run
    std::optional<std::string> part;   // its temporary file before the run
    bool keepMismatch;
    std::vector<std::string> lines;  // what the server is asked
    std::string after;               // under the final name after the run
};

void PrintTo(const LandingCase& c, std::ostream* os) {
    *os << c.name;
}

class Landing : public WorkerTest, public ::testing::WithParamInterface<LandingCase> {};

TEST_P(Landing, FinalNameHoldsTheOldOrTheCheckedFile) {
    const LandingCase& c = GetParam();
    const std::string content = Body(300000, 4);
    auto tree = publish({{"shot/x.exr", content}});
    std::filesystem::create_directories(dir / "shot");
    if (c.final)
        WriteFile(dir / "shot/x.exr", *c.final);
    if (c.part)
        WriteFile(dir / "shot/.x.exr.tarvopart", *c.part);
    worker.RemoveMismatch = !c.keepMismatch;
    auto batch = download(tree);
    EXPECT_FALSE(batch->Err()) << batch->Err().Text();
    EXPECT_EQ(server.Lines(), c.lines);
    EXPECT_TRUE(ReadFile(dir / "shot/x.exr") == c.after);
    EXPECT_FALSE(std::filesystem::exists(dir / "shot/.x.exr.tarvopart"));
}

const std::string kWhole = Body(300000, 4);
INSTANTIATE_TEST_SUITE_P(
    Worker, Landing,
    ::testing::Values(
        LandingCase{
            "Absent", std::nullopt, std::nullopt, false, {"GET /dl/render/shot/x.exr"}, kWhole},
        // Resumed from the temporary file with a range, the old version replaced at the end.
        LandingCase{"ResumedFromItsTemporaryFile",
                    Body(1000, 9),
                    kWhole.substr(0, 100000),
                    false,
                    {"HEAD /dl/render/shot/x.exr", "GET /dl/render/shot/x.exr bytes=100000-"},
                    kWhole},
        // Written in full by a run that was killed before the rename: landed without a request.
        LandingCase{"CompleteTemporaryFileLandsAtOnce", Body(300000, 5), kWhole, false, {}, kWhole},
        // Too long to be anything of ours: fetched again.
        LandingCase{"LongerTemporaryFileIsRewritten",
                    std::nullopt,
                    kWhole + "xyz",
                    false,
                    {"GET /dl/render/shot/x.exr"},
                    kWhole},
        // A partial file that an earlier version left under the final name is resumed.
        LandingCase{"PartialUnderTheFinalNameIsResumed",
                    kWhole.substr(0, 200000),
                    std::nullopt,
                    false,
                    {"HEAD /dl/render/shot/x.exr", "GET /dl/render/shot/x.exr bytes=200000-"},
                    kWhole},
        // A different file of the listed size: replaced by default, kept with -keep-mismatch.
        LandingCase{"MismatchIsReplaced",
                    Body(300000, 6),
                    std::nullopt,
                    false,
                    {"GET /dl/render/shot/x.exr"},
                    kWhole},
        LandingCase{"MismatchIsKept", Body(300000, 6), std::nullopt, true, {}, Body(300000, 6)}),
    [](const auto& info) { return std::string(info.param.name); });

// A download that fails its check never reaches the final name: the old file stays.
TEST_F(WorkerTest, AFileThatFailsItsCheckLeavesTheOldOne) {
    auto tree = publish({{"x.exr", Body(300000, 4)}}, {{"x.exr", Body(300000, 5)}});
    WriteFile(dir / "x.exr", Body(300000, 7));
    auto batch = download(tree);
    ASSERT_TRUE(batch->Err());
    EXPECT_THAT(batch->Err().Text(), HasSubstr("hash mismatch after download: /x.exr"));
    EXPECT_TRUE(ReadFile(dir / "x.exr") == Body(300000, 7));
    EXPECT_FALSE(std::filesystem::exists(dir / ".x.exr.tarvopart"));
}

// With -keep-mismatch the file that failed its check is kept, under its final name as before.
TEST_F(WorkerTest, KeepMismatchLandsTheFileThatFailedItsCheck) {
    auto tree = publish({{"x.exr", Body(300000, 4)}}, {{"x.exr", Body(300000, 5)}});
    worker.RemoveMismatch = false;
    auto batch = download(tree);
    ASSERT_TRUE(batch->Err());
    EXPECT_TRUE(ReadFile(dir / "x.exr") == Body(300000, 4));
    EXPECT_FALSE(std::filesystem::exists(dir / ".x.exr.tarvopart"));
}

// Temporary files of files no longer listed (or already complete) are cleared away; those of
// files still to come are kept, also outside the filter; a listed file that merely looks like
// one of ours is the farm's and stays.
TEST_F(WorkerTest, LeftoverTemporaryFilesAreClearedAway) {
    auto tree = publish(
        {{"a.png", "aaaa"}, {"b.png", "bbbb"}, {"c.jpg", "cccc"}, {".d.png.tarvopart", "dddd"}});
    WriteFile(dir / "a.png", "aaaa");
    WriteFile(dir / ".a.png.tarvopart", "aa");
    WriteFile(dir / ".gone.png.tarvopart", "old");
    WriteFile(dir / ".c.jpg.tarvopart", "cc");
    std::filesystem::create_directories(dir / "sub");
    WriteFile(dir / "sub/.gone.png.tarvopart", "old");
    const glob::Matcher notJpg("/*n*");
    auto batch = download(tree, &notJpg);
    EXPECT_FALSE(batch->Err()) << batch->Err().Text();
    EXPECT_FALSE(std::filesystem::exists(dir / ".a.png.tarvopart"));
    EXPECT_FALSE(std::filesystem::exists(dir / ".gone.png.tarvopart"));
    EXPECT_EQ(ReadFile(dir / ".c.jpg.tarvopart"), "cc");
    EXPECT_EQ(ReadFile(dir / ".d.png.tarvopart"), "dddd");
    EXPECT_EQ(ReadFile(dir / "b.png"), "bbbb");
    // Only folders of the listing are looked into.
    EXPECT_TRUE(std::filesystem::exists(dir / "sub/.gone.png.tarvopart"));
}

TEST(HumanBytes, OneDecimalInBinaryUnits) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 B"},        {1023, "1023 B"},          {1024, "1.0 KiB"},
        {1536, "1.5 KiB"}, {3328599654LL, "3.1 GiB"}, {13314398618LL, "12.4 GiB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(HumanBytes(bytes), text) << bytes;
}

// The free space is asked once for the batch; what is already on disk to resume from does not
// count again, and the margin keeps the disk from being filled to its last byte.
TEST_F(WorkerTest, ABatchThatDoesNotFitStartsNothing) {
    const std::int64_t size = 2 << 20;
    auto tree = publish({{"a.exr", Body(size, 1)}, {"b.exr", Body(size, 2)}});
    WriteFile(dir / ".a.exr.tarvopart", Body(size, 1).substr(0, 1 << 20));
    const std::int64_t toWrite = 2 * size - (1 << 20);
    const std::int64_t needed = toWrite + SpaceMargin(2);
    struct Case {
        std::int64_t free;
        bool starts;
    };
    for (const Case c : {Case{needed - 1, false}, Case{needed, true}}) {
        int asked = 0;
        worker.FreeSpace = [&](const std::string& folder) {
            ++asked;
            EXPECT_EQ(folder, dir.path().string());
            return std::pair<std::int64_t, errors::Error>{c.free, {}};
        };
        auto [batch, err] = worker.DownloadInode(tree, "render", dir.path().string(), nullptr);
        EXPECT_EQ(asked, 1);
        if (c.starts) {
            ASSERT_TRUE(batch) << err.Text();
            batch->WaitAllDone();
            continue;
        }
        ASSERT_FALSE(batch);
        ASSERT_TRUE(err.Is(ErrNoSpace));
        EXPECT_EQ(err.Text(), "not enough space on " + dir.path().string() + ": " +
                                  HumanBytes(toWrite) + " to download, " + HumanBytes(c.free) +
                                  " free");
        EXPECT_TRUE(server.Lines().empty());
        EXPECT_FALSE(std::filesystem::exists(dir / "a.exr"));
    }
}

// A folder where the listing names a file is an error for that file; the folder keeps what it
// held, whatever the server says the file is called.
TEST_F(WorkerTest, AFolderWhereTheListingNamesAFileIsAnError) {
    auto tree = publish({{"a.png", "png"}, {"b.png", std::string(5000, 'b')}});
    server.Put("/dl/render/a.png",
               {.body = "png", .contentDisposition = "attachment; filename=\"evil.png\""});
    // Covers both an empty folder and one with content, since an empty folder could be removed or
    // replaced without an obvious trace.
    std::filesystem::create_directories(dir / "a.png");
    WriteFile(dir / "b.png/keep", "k");
    auto batch = download(tree);

    EXPECT_EQ(batch->Stats().FilesCompleted, 0);
    const errors::Error err = batch->Err();
    ASSERT_TRUE(err);
    ASSERT_EQ(err.Members().size(), 2u);
    for (const std::string name : {"a.png", "b.png"}) {
        EXPECT_THAT(err.Text(), HasSubstr(server.url("/dl/render/" + name) + ": open " +
                                          (dir / name) + ": Is a directory"));
    }
    EXPECT_TRUE(server.Lines().empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir / "a.png"));
    EXPECT_EQ(ReadFile(dir / "b.png/keep"), "k");
}

TEST_F(WorkerTest, MismatchedFileOutsideTheFilterIsKept) {
    auto tree = publish({{"keep.exr", Body(5000, 1)}, {"take.png", Body(5000, 3)}});
    // Both local files differ from the listing, but a mismatch outside the filter must be neither
    // removed nor fetched.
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
    // The local file is a true prefix, shorter than listed. The worker asks with HEAD first, then
    // requests from offset 123456, so 376544 of the 500000 bytes are transferred. The comparison
    // below covers the joined file.
    WriteFile(dir / "big.exr", body.substr(0, 123456));
    auto batch = download(tree);
    EXPECT_FALSE(batch->Err()) << batch->Err().Text();
    EXPECT_THAT(server.Lines(),
                ElementsAre("HEAD /dl/render/big.exr", "GET /dl/render/big.exr bytes=123456-"));
    EXPECT_EQ(ReadFile(dir / "big.exr"), body);
}

TEST_F(WorkerTest, ListedFileWithoutHashIsFetchedWithoutCheck) {
    server.Put("/dl/render/n", {.body = "new"});
    // Built by hand because publish() gives every file a hash.
    filesystem::Inode tree;
    tree.IsDir = true;
    tree.Children["n"].Size = 3;
    auto batch = download(tree);
    EXPECT_FALSE(batch->Err());
    EXPECT_EQ(ReadFile(dir / "n"), "new");
}

TEST_F(WorkerTest, ProgressCountsEverythingFromTheStart) {
    auto tree = publish({{"a", std::string(10, 'a')}, {"b", std::string(10, 'b')}});
    // The delayed headers keep both transfers unfinished while the first statistics are read. The
    // totals of 20 bytes and 2 files must therefore come from the listing as soon as
    // DownloadInode() returns, not from the responses.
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
