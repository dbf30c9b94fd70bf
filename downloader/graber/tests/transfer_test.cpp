// The steps of one file's transfer against a scripted server: which requests go out, what
// happens to the file on disk, and which error comes back.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "batch_support.h"
#include "test_server.h"

namespace graber::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// GoogleTest builds a new fixture for each test, so each starts with an empty request log and an
// empty folder. Tests that run several transfers have to reset these themselves.
class TransferTest : public ::testing::Test {
  protected:
    // Runs a batch of one order. The results are read straight after it returns.
    std::shared_ptr<Download> fetch(const std::string& path, std::int64_t size,
                                    const std::string& destination = {}) {
        return RunBatch(
            {Order(destination.empty() ? dir / "file" : destination, server.url(path), size)});
    }

    TestServer server;
    TempDir dir;
};

TEST_F(TransferTest, AbsentFileIsOneGetWithoutProbe) {
    const std::string body = Body(100000);
    server.Put("/dl/f", {.body = body});
    Request order = Order(dir / "file", server.url("/dl/f"), 100000);
    // The header travels as one "Name: value" line; the server must see the value without the
    // name.
    order.Headers.push_back("Authorization: Bearer 123");
    auto download = RunBatch({order});

    EXPECT_EQ(OnlyError(*download), "");
    // With nothing on disk there is nothing to resume, so no HEAD goes out first.
    EXPECT_THAT(server.Lines(), ElementsAre("GET /dl/f"));
    const Seen seen = server.Requests().front();
    EXPECT_EQ(seen.userAgent, "tarvosync");
    EXPECT_EQ(seen.authorization, "Bearer 123");
    EXPECT_EQ(ReadFile(dir / "file"), body);
    const Stats stats = download->Stats();
    EXPECT_EQ(stats.BytesCompleted, 100000);
    EXPECT_EQ(stats.FilesCompleted, 1);
    EXPECT_EQ(download->Responses().front()->BytesResumed(), 0);
}

// The probe comes first because resuming depends on what the server says about ranges and length.
// The 70000 bytes on disk become the range start, 130000 are written, and the completed count
// covers both parts.
TEST_F(TransferTest, PartialFileResumesWithRangeAfterProbe) {
    const std::string body = Body(200000);
    server.Put("/f", {.body = body});
    // A true prefix of the body: the resumed part is appended after it, so the final comparison
    // covers the seam too.
    WriteFile(dir / "file", body.substr(0, 70000));
    auto download = fetch("/f", 200000);

    EXPECT_EQ(OnlyError(*download), "");
    EXPECT_THAT(server.Lines(), ElementsAre("HEAD /f", "GET /f bytes=70000-"));
    EXPECT_EQ(ReadFile(dir / "file"), body);
    const auto& handle = *download->Responses().front();
    EXPECT_EQ(handle.BytesResumed(), 70000);
    EXPECT_EQ(handle.BytesWritten(), 130000);
    EXPECT_EQ(handle.Size(), 200000);
    EXPECT_EQ(download->Stats().BytesCompleted, 200000);
}

TEST_F(TransferTest, PartialFileWithoutRangesIsRewrittenFromTheStart) {
    const std::string body = Body(50000);
    server.Put("/f", {.body = body, .ranges = false});
    // Filler that is not part of the body, so any byte kept from the old file would show up in the
    // comparison.
    WriteFile(dir / "file", std::string(20000, 'x'));
    auto download = fetch("/f", 50000);

    EXPECT_EQ(OnlyError(*download), "");
    EXPECT_THAT(server.Lines(), ElementsAre("HEAD /f", "GET /f"));
    EXPECT_EQ(ReadFile(dir / "file"), body);
    EXPECT_EQ(download->Responses().front()->BytesResumed(), 0);
}

// The answer declares 300000 bytes where the remaining 200000 were asked for. That has to be
// noticed before writing, or the whole file would land after the first 100000 bytes.
TEST_F(TransferTest, IgnoredRangeIsBadContentLengthAndTheFileStaysUntouched) {
    const std::string body = Body(300000);
    server.Put("/f", {.body = body, .ignoreRange = true});
    const std::string partial = body.substr(0, 100000);
    WriteFile(dir / "file", partial);
    auto download = fetch("/f", 300000);

    EXPECT_EQ(OnlyError(*download), "bad content length");
    EXPECT_THAT(server.Lines(), ElementsAre("HEAD /f", "GET /f bytes=100000-"));
    EXPECT_EQ(ReadFile(dir / "file"), partial);
    EXPECT_EQ(download->Stats().FilesCompleted, 0);
}

// Equal size is enough to count as complete: the local content differs from the server's and is
// still kept. AfterCopy does not run here, so a caller who needs existing files verified has to do
// that before ordering.
TEST_F(TransferTest, CompleteFileEndsAtOnceWithoutRequestOrCheck) {
    server.Put("/f", {.body = "0123456789"});
    WriteFile(dir / "file", "abcdefghij");
    Request order = Order(dir / "file", server.url("/f"), 10);
    bool checked = false;
    order.AfterCopy = [&checked](const Transfer&) {
        checked = true;
        return errors::Error();
    };
    auto download = RunBatch({order});

    EXPECT_EQ(OnlyError(*download), "");
    EXPECT_TRUE(server.Lines().empty());
    EXPECT_FALSE(checked);
    EXPECT_EQ(ReadFile(dir / "file"), "abcdefghij");
    EXPECT_EQ(download->Stats().BytesCompleted, 10);
    EXPECT_EQ(download->Stats().FilesCompleted, 1);
}

// 15 bytes on disk against 10 ordered: the file is neither cut nor replaced, so the user's data
// survives the error.
TEST_F(TransferTest, LongerLocalFileIsBadContentLengthWithoutRequest) {
    server.Put("/f", {.body = "0123456789"});
    WriteFile(dir / "file", "0123456789extra");
    auto download = fetch("/f", 10);

    EXPECT_EQ(OnlyError(*download), "bad content length");
    EXPECT_TRUE(server.Lines().empty());
    EXPECT_EQ(ReadFile(dir / "file"), "0123456789extra");
}

// The probe's length is compared with the ordered size, and 999 against 1000 ends the transfer
// before any GET.
TEST_F(TransferTest, ProbeDeclaringAnotherLengthIsBadContentLength) {
    server.Put("/f", {.body = Body(1000), .headLength = 999});
    WriteFile(dir / "file", "abc");
    auto download = fetch("/f", 1000);

    EXPECT_EQ(OnlyError(*download), "bad content length");
    EXPECT_THAT(server.Lines(), ElementsAre("HEAD /f"));
    EXPECT_EQ(ReadFile(dir / "file"), "abc");
}

// Without a local file there is no probe, so the GET answer itself is the first place where the
// length can be compared. That happens before the file is created.
TEST_F(TransferTest, GetDeclaringAnotherLengthIsBadContentLength) {
    server.Put("/f", {.body = Body(1000)});
    auto download = fetch("/f", 1001);

    EXPECT_EQ(OnlyError(*download), "bad content length");
    EXPECT_FALSE(std::filesystem::exists(dir / "file"));
}

// The code without a known phrase leaves the message ending in a space. A refused transfer must
// leave no file, since the next run would take it for a partial one.
TEST_F(TransferTest, ErrorStatusNamesCodeAndReasonAndCreatesNoFile) {
    const std::pair<int, const char*> cases[] = {{404, "server returned 404 Not Found"},
                                                 {403, "server returned 403 Forbidden"},
                                                 {500, "server returned 500 Internal Server Error"},
                                                 {599, "server returned 599 "}};
    for (const auto& [status, text] : cases) {
        server.Put("/f", {.body = "x", .status = status});
        auto download = fetch("/f", 1);
        EXPECT_EQ(OnlyError(*download), text);
        EXPECT_FALSE(std::filesystem::exists(dir / "file"));
    }
}

TEST_F(TransferTest, FailedProbeFallsBackToPlainGet) {
    // A server that refuses HEAD: the transfer still fetches the whole file.
    const std::string body = Body(5000);
    // The handler replaces any resource for both methods, so it has to tell them apart itself.
    server.On("/f", [&body](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "HEAD") {
            res.status = 405;
            return;
        }
        res.set_content(body, "application/octet-stream");
    });
    // These 7 bytes are no prefix of the body. The fallback GET carries no range, so they must be
    // overwritten rather than extended.
    WriteFile(dir / "file", "partial");
    auto download = fetch("/f", 5000);

    EXPECT_EQ(OnlyError(*download), "");
    EXPECT_THAT(server.Lines(), ElementsAre("HEAD /f", "GET /f"));
    EXPECT_EQ(ReadFile(dir / "file"), body);
}

// Both halves of a resume across runs: what a broken connection leaves behind, and how the next
// batch picks it up.
TEST_F(TransferTest, ConnectionCutKeepsThePartialFileAndTheNextRunResumesIt) {
    const std::string body = Body(400000);
    server.Put("/f", {.body = body, .cutAfter = 150000});
    auto first = fetch("/f", 400000);

    EXPECT_THAT(OnlyError(*first), HasSubstr("Get \"" + server.url("/f") + "\""));
    EXPECT_EQ(first->Stats().FilesCompleted, 0);
    const std::string partial = ReadFile(dir / "file");
    // How many of the sent bytes reached the disk before the cut is not fixed, so only bounds are
    // checked, and then that they are the true start of the body. Zero has to be ruled out because
    // the range expected below is built from this size.
    ASSERT_GT(partial.size(), 0u);
    ASSERT_LE(partial.size(), 150000u);
    EXPECT_EQ(partial, body.substr(0, partial.size()));

    server.Put("/f", {.body = body});
    // Without this, the first run's GET would still be in the sequence compared below.
    server.Forget();
    auto second = fetch("/f", 400000);
    EXPECT_EQ(OnlyError(*second), "");
    EXPECT_THAT(server.Lines(),
                ElementsAre("HEAD /f", "GET /f bytes=" + std::to_string(partial.size()) + "-"));
    EXPECT_EQ(ReadFile(dir / "file"), body);
}

#ifndef _WIN32  // POSIX times and permission bits
// Both times take the header's value, not the time of the download.
TEST_F(TransferTest, LastModifiedSetsModificationAndAccessTimes) {
    server.Put("/f", {.body = "data", .lastModified = "Sun, 06 Nov 1994 08:49:37 GMT"});
    auto download = fetch("/f", 4);
    ASSERT_EQ(OnlyError(*download), "");
    struct stat st {};
    ASSERT_EQ(stat((dir / "file").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 784111777);
    EXPECT_EQ(st.st_atime, 784111777);
}

TEST_F(TransferTest, UnreadableLastModifiedIsIgnored) {
    server.Put("/f", {.body = "data", .lastModified = "yesterday"});
    // The minute of slack absorbs whole-second file times and small clock differences; a wrongly
    // applied date would lie far before it.
    const auto before = std::chrono::system_clock::now() - std::chrono::minutes(1);
    auto download = fetch("/f", 4);
    ASSERT_EQ(OnlyError(*download), "");
    struct stat st {};
    ASSERT_EQ(stat((dir / "file").c_str(), &st), 0);
    EXPECT_GT(st.st_mtime, std::chrono::system_clock::to_time_t(before));
}

TEST_F(TransferTest, ParentFoldersAreCreatedAndFilesAreReadableByOthers) {
    // The mask belongs to the whole process. Setting it makes the expected 0644 independent of the
    // caller's environment, and it is restored before the first ASSERT, which would leave the
    // function early.
    const mode_t old = umask(022);
    server.Put("/f", {.body = "abc"});
    auto download = fetch("/f", 3, dir / "a/b/c/file.png");
    umask(old);
    ASSERT_EQ(OnlyError(*download), "");
    struct stat st {};
    ASSERT_EQ(stat((dir / "a/b/c/file.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

#endif

// The failing order stands first, which shows that the batch goes on to the next one. The batch
// error holds one member for the failed file and none for the good one.
TEST_F(TransferTest, AParentThatIsAFileFailsOnlyThatFile) {
    server.Put("/a", {.body = "aaa"});
    server.Put("/b", {.body = "bbb"});
    WriteFile(dir / "blocker", "i am a file");
    auto download = RunBatch(
        {Order(dir / "blocker/a", server.url("/a"), 3), Order(dir / "b", server.url("/b"), 3)});

    const errors::Error err = download->Err();
    ASSERT_TRUE(err);
    ASSERT_EQ(err.Members().size(), 1u);
    EXPECT_THAT(err.Members()[0].Text(), HasSubstr("Not a directory"));
    EXPECT_EQ(ReadFile(dir / "b"), "bbb");
    EXPECT_EQ(ReadFile(dir / "blocker"), "i am a file");
    EXPECT_EQ(download->Stats().FilesCompleted, 1);
}

// The file goes to its exact path or nowhere: a folder standing there is an error for that file,
// whatever name the server suggests, and nothing is written into the folder.
TEST_F(TransferTest, AFolderWhereTheFileBelongsIsAnErrorAndStaysEmpty) {
    // With and without a suggested name, because a suggestion must not turn the folder into a
    // place to put the file.
    const std::string dispositions[] = {"", "attachment; filename=\"frame 1.png\""};
    for (const std::string& disposition : dispositions) {
        TempDir out;
        server.Forget();
        // Left over from the first round, this file would already be complete and finish without a
        // request, and the check of the request log would fail.
        std::filesystem::remove(dir / "next");
        server.Put("/dl/frame.png", {.body = "png", .contentDisposition = disposition});
        // Both orders use the same URL, so the single logged GET shows that the folder case ended
        // before any request.
        auto download = RunBatch({Order(out.path().string(), server.url("/dl/frame.png"), 3),
                                  Order(dir / "next", server.url("/dl/frame.png"), 3)});

        const errors::Error err = download->Err();
        ASSERT_TRUE(err) << disposition;
        ASSERT_EQ(err.Members().size(), 1u);
        EXPECT_EQ(err.Members()[0].Text(), server.url("/dl/frame.png") + ": open " +
                                               out.path().string() + ": Is a directory");
        EXPECT_TRUE(std::filesystem::is_empty(out.path())) << disposition;
        EXPECT_THAT(server.Lines(), ElementsAre("GET /dl/frame.png"));  // only the second file
        EXPECT_EQ(download->Stats().FilesCompleted, 1);
    }
}

// The local file has exactly the ordered size and would otherwise count as complete, so the
// refusal must be looked at before the size.
TEST_F(TransferTest, ARefusedOrderFailsWithItsErrorWithoutRequest) {
    server.Put("/f", {.body = "0123456789"});
    WriteFile(dir / "file", "abcdefghij");
    Request order = Order(dir / "file", server.url("/f"), 10);
    order.Refused = errors::Error::New("cannot remove mismatch: remove x: Permission denied");
    auto download = RunBatch({order});

    EXPECT_EQ(OnlyError(*download), "cannot remove mismatch: remove x: Permission denied");
    EXPECT_TRUE(server.Lines().empty());
    EXPECT_EQ(ReadFile(dir / "file"), "abcdefghij");
    EXPECT_EQ(download->Stats().FilesCompleted, 0);
}

// A body that goes on past the size the order knows (no length declared, chunked, or a length
// that disagrees) fails the transfer and leaves nothing beyond that size on disk.
TEST_F(TransferTest, ABodyLongerThanTheKnownSizeStopsThereAndFails) {
    // One chunk of 64 KiB is below the ordered 100000 bytes and two are above, so the limit falls
    // inside a chunk.
    const std::string endless(64 * 1024, 'e');
    server.On("/endless", [&endless](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [&endless](std::size_t, httplib::DataSink& sink) {
                                             // Never signals the end of the body. Only a failed
                                             // write, once the client has gone, stops it.
                                             return sink.write(endless.data(), endless.size());
                                         });
    });
    server.On("/declared", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("12345", "application/octet-stream");
    });
    struct Case {
        std::string path;
        std::int64_t size;
        bool exact;
    };
    // Order matters here: the last case leaves the file that is compared after the loop. Its
    // server body runs 16 bytes past the ordered 90000.
    const Case cases[] = {
        {"/endless", 100000, false}, {"/endless", 100000, true},
        {"/endless", 0, true},  // a listed empty file
        {"/declared", 0, true},      {"/chunked", 90000, true},
    };
    server.Put("/chunked", {.body = Body(90000) + "trailing garbage", .chunked = true});
    for (const Case& c : cases) {
        // A file left by the round before would turn this one into a resume with a probe.
        std::filesystem::remove(dir / "file");
        Request order = Order(dir / "file", server.url(c.path), c.size);
        order.ExactSize = c.exact;
        auto download = RunBatch({order});

        EXPECT_EQ(OnlyError(*download), "bad content length") << c.path << " " << c.size;
        // Some cases may fail before a file is created, which counts as nothing written.
        const auto written =
            std::filesystem::exists(dir / "file") ? std::filesystem::file_size(dir / "file") : 0u;
        EXPECT_LE(written, static_cast<std::uintmax_t>(c.size)) << c.path << " " << c.size;
        EXPECT_LE(download->Stats().BytesCompleted, c.size) << c.path;
        EXPECT_EQ(download->Stats().FilesCompleted, 0);
    }
    // What fits is the start of the file, ready to be resumed.
    EXPECT_EQ(ReadFile(dir / "file"), Body(90000));
}

// The content check is given a different body of the same length, so the copy itself succeeds and
// only the check can fail. Its error becomes the transfer's error, and the file does not count as
// completed.
TEST_F(TransferTest, AfterCopyCheckSeesTheClosedFileAndItsErrorFailsTheTransfer) {
    const std::string body = Body(70000);
    server.Put("/f", {.body = body});
    Request order = Order(dir / "file", server.url("/f"), 70000);
    // A stand-in integrity check: compares the content and removes a mismatch.
    order.AfterCopy = [expected = Body(70000, 2)](const Transfer& transfer) -> errors::Error {
        if (transfer.Size() != 70000)
            return errors::Error::New("wrong size");
        // Reads the file back by its path, which works only if every byte has been written out by
        // then.
        if (ReadFile(transfer.Order().Destination) == expected)
            return {};
        // A mismatch left in place would have the full size, and the next run would accept it
        // without a request or a check.
        std::filesystem::remove(transfer.Order().Destination);
        return errors::Error::New("hash mismatch after download: /f");
    };
    auto download = RunBatch({order});

    EXPECT_EQ(OnlyError(*download), "hash mismatch after download: /f");
    EXPECT_FALSE(std::filesystem::exists(dir / "file"));
    EXPECT_EQ(download->Stats().FilesCompleted, 0);
}

// A chunked answer declares no length, so nothing can be compared up front. The transfer succeeds
// because exactly the ordered 90000 bytes arrive, and AfterCopy already sees that number as the
// size.
TEST_F(TransferTest, UndeclaredLengthIsJudgedByTheBytesWritten) {
    const std::string body = Body(90000);
    server.Put("/f", {.body = body, .chunked = true});
    Request order = Order(dir / "file", server.url("/f"), 90000);
    std::int64_t seen = 0;
    order.AfterCopy = [&seen](const Transfer& transfer) {
        seen = transfer.Size();
        return errors::Error();
    };
    auto download = RunBatch({order});

    EXPECT_EQ(OnlyError(*download), "");
    EXPECT_EQ(seen, 90000);
    EXPECT_EQ(ReadFile(dir / "file"), body);
}

// No byte is ever written here, so the file has to be created even when the body is empty.
TEST_F(TransferTest, EmptyFileIsCreated) {
    server.Put("/f", {.body = ""});
    auto download = fetch("/f", 0);
    EXPECT_EQ(OnlyError(*download), "");
    EXPECT_TRUE(std::filesystem::exists(dir / "file"));
    EXPECT_EQ(std::filesystem::file_size(dir / "file"), 0u);
}

// A line break would end the header and let the rest of the value pass as a header of its own. The
// order fails before anything is sent, and the message names the header.
TEST_F(TransferTest, HeaderValueWithLineBreakIsRefused) {
    server.Put("/f", {.body = "x"});
    Request order = Order(dir / "file", server.url("/f"), 1);
    order.Headers.push_back("Authorization: a\r\nX-Injected: 1");
    auto download = RunBatch({order});
    EXPECT_THAT(OnlyError(*download),
                HasSubstr("invalid header field value for \"Authorization\""));
    EXPECT_TRUE(server.Lines().empty());
}

#ifndef _WIN32  // /dev/full
// Every write to this device fails as if the disk were full, so the test needs no real full disk.
TEST_F(TransferTest, AFullDiskFailsTheTransfer) {
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // At once, and from a slow server whose bytes are written while the next ones are awaited.
    for (const auto delay : {std::chrono::milliseconds(0), std::chrono::milliseconds(100)}) {
        SCOPED_TRACE(delay.count());
        // The delay also picks how the server answers: zero sends the body in one go, while 100 ms
        // sends 25 pieces of at most 4 KiB, so a write error shows up while most of the body is
        // still to come.
        server.Put("/f", {.body = Body(100000), .pieceDelay = delay});
        auto download = fetch("/f", 100000, "/dev/full");
        // The write error must come back itself, not the broken connection that follows from
        // giving up on the download.
        EXPECT_EQ(OnlyError(*download), "write /dev/full: No space left on device");
        EXPECT_EQ(download->Stats().FilesCompleted, 0);
    }
}

#endif

}  // namespace
}  // namespace graber::testing
