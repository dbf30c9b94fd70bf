// A batch as a whole: workers, collection, progress, errors, cancellation, and the transport
// settings every transfer goes through (redirects, time limits, proxy, connection reuse, TLS).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "batch_support.h"
#include "graber/exchange.h"
#include "test_server.h"

namespace graber::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// GoogleTest builds a new fixture for each test, so the routes, the log of seen requests and the
// folder start fresh. A download held in a test body is destroyed before the server and the folder
// it uses.
class BatchTest : public ::testing::Test {
  protected:
    // n files /f0 .. /f<n-1> of the given size, ordered into dir.
    std::vector<Request> files(int n, std::size_t size, Resource base = {}) {
        // The body is always replaced, so `base` only contributes things like delays or a status.
        // The second argument of Body is i + 1: a test rebuilds the content of /f2 with Body(size,
        // 3).
        std::vector<Request> orders;
        for (int i = 0; i < n; ++i) {
            const std::string path = "/f" + std::to_string(i);
            Resource resource = base;
            resource.body = Body(size, static_cast<unsigned>(i) + 1);
            server.Put(path, resource);
            orders.push_back(Order(dir / ("f" + std::to_string(i)), server.url(path),
                                   static_cast<std::int64_t>(size)));
        }
        return orders;
    }

    TestServer server;
    TempDir dir;
};

TEST_F(BatchTest, OneFailureOfThreeLeavesTheOthersComplete) {
    auto orders = files(3, 20000);
    // The order for /f1 was made before this, so it still expects 20000 bytes while the server now
    // answers 404 with a single byte.
    server.Put("/f1", {.body = "x", .status = 404});
    auto download = RunBatch(orders);

    const Stats stats = download->Stats();
    EXPECT_EQ(stats.FilesExpected, 3);
    EXPECT_EQ(stats.FilesCompleted, 2);
    // The failed file stays in the expected total (3 x 20000) but adds nothing to the completed
    // one (2 x 20000), not even the byte of its error page.
    EXPECT_EQ(stats.BytesExpected, 60000);
    EXPECT_EQ(stats.BytesCompleted, 40000);
    const errors::Error err = download->Err();
    ASSERT_TRUE(err);
    // The whole text is pinned: the singular "error" for one member, a tab and a star before it,
    // and the empty line at the end.
    EXPECT_EQ(err.Text(), "1 error occurred:\n\t* " + server.url("/f1") +
                              ": server returned 404 Not Found\n\n");
    EXPECT_EQ(ReadFile(dir / "f0"), Body(20000, 1));
    EXPECT_EQ(ReadFile(dir / "f2"), Body(20000, 3));
    // The body of an error answer must not end up on disk as if it were the file.
    EXPECT_FALSE(std::filesystem::exists(dir / "f1"));
}

TEST_F(BatchTest, EveryFailureIsInTheAggregate) {
    // No route is set for these paths, so the 404 is the server's own answer for an unknown
    // target.
    std::vector<Request> orders;
    for (int i = 0; i < 3; ++i)
        orders.push_back(
            Order(dir / std::to_string(i), server.url("/missing" + std::to_string(i)), 1));
    auto download = RunBatch(orders);

    const errors::Error err = download->Err();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Members().size(), 3u);
    // Substrings leave the order of the members open; only their number, the heading and one full
    // entry are fixed.
    EXPECT_THAT(err.Text(), HasSubstr("3 errors occurred:\n\t* "));
    EXPECT_THAT(err.Text(), HasSubstr(server.url("/missing2") + ": server returned 404 Not Found"));
    EXPECT_EQ(download->Stats().FilesCompleted, 0);
}

TEST_F(BatchTest, EmptyBatchEndsAtOnce) {
    // With no orders there is no transfer whose end could finish the batch, so it is part of the
    // test that this call returns at all.
    auto download = RunBatch({});
    EXPECT_FALSE(download->Err());
    EXPECT_EQ(download->Stats().FilesExpected, 0);
}

// The most requests the server had in progress at once. Each request is held until `expected`
// are in progress (or two seconds passed), then a little longer, so that a client sending more
// than it should is caught however slowly its connections come up.
class ConcurrencyProbe {
  public:
    // The handlers capture `this` and stay registered on the server, so the probe has to live
    // until the last request has been answered. The tests ensure this by running each batch to its
    // end while the probe is in scope.
    ConcurrencyProbe(TestServer& server, int files, int expected) : m_expected(expected) {
        for (int i = 0; i < files; ++i) {
            server.On("/c" + std::to_string(i),
                      [this](const httplib::Request&, httplib::Response& res) {
                          {
                              std::unique_lock lock(m_mutex);
                              // The request counts itself before the maximum is taken, and m_max
                              // never goes down again.
                              m_max = std::max(m_max, ++m_current);
                              m_cv.notify_all();
                              // The wait gives up the mutex, so further requests can come in and
                              // be counted. It looks at m_max, not m_current: once the expected
                              // number was reached, later requests pass straight through. If a
                              // client sends too few at once, the timeout lets the test end with a
                              // low maximum instead of hanging.
                              m_cv.wait_for(lock, std::chrono::seconds(2),
                                            [this] { return m_max >= m_expected; });
                          }
                          // The sleep is outside the lock, since holding it would keep other
                          // requests from being counted. While it lasts this request is still in
                          // m_current, so one request too many raises the maximum.
                          std::this_thread::sleep_for(std::chrono::milliseconds(100));
                          {
                              std::lock_guard lock(m_mutex);
                              --m_current;
                          }
                          // Three bytes, the size given in the orders for the /c paths.
                          res.set_content("abc", "application/octet-stream");
                      });
        }
    }
    int max() const {
        std::lock_guard lock(m_mutex);
        return m_max;
    }

  private:
    const int m_expected;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    // Both counters are guarded by m_mutex, as the server may run handlers on several threads.
    int m_current = 0;
    int m_max = 0;
};

TEST_F(BatchTest, OneWorkerFetchesFilesOneAfterAnother) {
    // With an expected count of 1 the first request meets the condition by itself, so nobody waits
    // the two seconds. An overlapping second request would show as a maximum of 2 during the 100
    // ms hold.
    ConcurrencyProbe probe(server, 4, 1);
    std::vector<Request> orders;
    for (int i = 0; i < 4; ++i)
        orders.push_back(Order(dir / std::to_string(i), server.url("/c" + std::to_string(i)), 3));
    auto download = RunBatch(orders, 1);
    EXPECT_FALSE(download->Err());
    EXPECT_EQ(probe.max(), 1);
    // One worker collects the handles in the order of the orders.
    const auto responses = download->Responses();
    // An ASSERT, because the loop below indexes the handles and must not run past a shorter list.
    ASSERT_EQ(responses.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(responses[static_cast<std::size_t>(i)]->Order().URL,
                  server.url("/c" + std::to_string(i)));
}

TEST_F(BatchTest, NoWorkerCountFetchesEverythingAtOnce) {
    ConcurrencyProbe probe(server, 6, 6);
    std::vector<Request> orders;
    for (int i = 0; i < 6; ++i)
        orders.push_back(Order(dir / std::to_string(i), server.url("/c" + std::to_string(i)), 3));
    // A worker count of 0 sets no limit, so all six orders start together. Six is still below the
    // ten connections per host, which would otherwise hold some back.
    auto download = RunBatch(orders, 0);
    EXPECT_FALSE(download->Err());
    EXPECT_EQ(probe.max(), 6);
    EXPECT_EQ(download->Stats().FilesCompleted, 6);
}

// Workers spread over several connection pools, each driven by its own thread: together they
// keep to the worker count and to the connections per host, and every file is fetched once.
TEST_F(BatchTest, WorkersOnSeveralPoolsKeepTheLimitsTogether) {
    // The expected number is the smaller of the workers and the connections of all pools together,
    // with 0 workers counting as no limit: 7 workers on 2 connections give 2. Twelve files are
    // enough to reach the highest value, 10.
    const struct {
        std::size_t pools;
        std::int64_t workers;
        long maxPerHost;
        int expected;  // transfers at the same time
    } cases[] = {
        {3, 4, 10, 4},   // 2 + 1 + 1 workers
        {3, 0, 10, 10},  // all at once: 4 + 3 + 3 connections
        {4, 7, 2, 2},    // no more pools than connections: 2 pools of one
        {2, 1, 10, 1},   // one worker: one lane
    };
    int run = 0;
    for (const auto& c : cases) {
        // The cases share one folder, so each writes under its own prefix; a file left by one case
        // cannot pass for the result of the next.
        const std::string prefix = "run" + std::to_string(++run) + "_";
        SCOPED_TRACE(std::to_string(c.pools) + " pools, " + std::to_string(c.workers) +
                     " workers, " + std::to_string(c.maxPerHost) + " per host");
        // A server per case keeps its request log to this case alone, which the count of 12
        // requests below relies on.
        TestServer local;
        ConcurrencyProbe probe(local, 12, c.expected);
        std::vector<Request> orders;
        for (int i = 0; i < 12; ++i) {
            orders.push_back(
                Order(dir / (prefix + std::to_string(i)), local.url("/c" + std::to_string(i)), 3));
        }
        HttpClient::Options options;
        options.Pools = c.pools;
        options.MaxConnectionsPerHost = c.maxPerHost;
        auto download = RunBatch(orders, c.workers, TestClient(options));
        EXPECT_FALSE(download->Err()) << download->Err().Text();
        EXPECT_EQ(probe.max(), c.expected);
        EXPECT_EQ(download->Stats().FilesCompleted, 12);
        // Exactly one request per file: no two pools picked up the same order, and nothing was
        // fetched again.
        EXPECT_EQ(local.Requests().size(), 12u);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(ReadFile(dir / (prefix + std::to_string(i))), "abc");
    }
}

TEST_F(BatchTest, TwoWorkersNeverRunMoreThanTwo) {
    // The first two requests hold each other until both are in progress; a third sent during their
    // hold would raise the maximum to 3.
    ConcurrencyProbe probe(server, 6, 2);
    std::vector<Request> orders;
    for (int i = 0; i < 6; ++i)
        orders.push_back(Order(dir / std::to_string(i), server.url("/c" + std::to_string(i)), 3));
    auto download = RunBatch(orders, 2);
    EXPECT_FALSE(download->Err());
    EXPECT_EQ(probe.max(), 2);
}

TEST_F(BatchTest, ConnectionsAreReusedAndLimitedPerHost) {
    auto orders = files(60, 1000);
    auto download = RunBatch(orders, 4);
    ASSERT_FALSE(download->Err());
    // Each connection open at the same time has its own port on the client's side, so the number
    // of different ports shows how many connections were used. Sixty requests over at most four
    // ports means they were reused.
    std::set<int> ports;
    for (const Seen& s : server.Requests())
        ports.insert(s.remotePort);
    EXPECT_LE(ports.size(), 4u);

    // Clears the log, so that the ports of the first batch are not counted with those of the
    // second.
    server.Forget();
    ConcurrencyProbe probe(server, 30, 10);
    std::vector<Request> slow;
    for (int i = 0; i < 30; ++i)
        slow.push_back(
            Order(dir / ("c" + std::to_string(i)), server.url("/c" + std::to_string(i)), 3));
    // Thirty orders without a worker limit leave only the limit per host to hold them back, and
    // the probe must see exactly ten at once.
    auto all = RunBatch(slow, 0);
    ASSERT_FALSE(all->Err());
    EXPECT_EQ(probe.max(), 10);
    ports.clear();
    for (const Seen& s : server.Requests())
        ports.insert(s.remotePort);
    EXPECT_LE(ports.size(), 10u);
}

TEST_F(BatchTest, StatsAreLiveWhileTransfersRun) {
    // Slow files: progress is visible from the first moment and grows block by block.
    auto orders = files(2, 1024 * 1024, {.pieceDelay = std::chrono::milliseconds(2)});
    // The download is built by hand instead of through RunBatch, so that its figures can be read
    // before anything starts. The expected bytes and files are already there, taken from the
    // constructor's arguments.
    auto download = std::make_shared<Download>(2 * 1024 * 1024, orders.size());
    const Stats first = download->Stats();
    EXPECT_EQ(first.BytesExpected, 2 * 1024 * 1024);
    EXPECT_EQ(first.FilesExpected, 2);
    EXPECT_EQ(first.BytesCompleted, 0);
    // The orders are moved away here; their number was read for the constructor before. The call
    // has to return while the transfers are running, or the reader below would see only the end.
    download->DoBatch(TestClient(), 1, std::move(orders));

    std::atomic<bool> stop{false};
    // Only the reader thread touches this list until it has been joined, so it needs no lock.
    std::vector<std::int64_t> seen;
    std::thread reader([&] {
        while (!stop) {
            const Stats s = download->Stats();
            // Repeated values are skipped, so the length of the list is the number of different
            // steps seen.
            if (seen.empty() || seen.back() != s.BytesCompleted)
                seen.push_back(s.BytesCompleted);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    download->WaitAllDone();
    // The order matters: first the flag, then the join, and only then may this thread read the
    // list.
    stop = true;
    reader.join();

    // The completed bytes must never go back, whichever of the two files is running.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GT(seen.size(), 8u) << "progress only jumped";
    const Stats last = download->Stats();
    EXPECT_EQ(last.BytesCompleted, 2 * 1024 * 1024);
    EXPECT_EQ(last.FilesCompleted, 2);
    EXPECT_GT(last.BytesPerSecondSinceStart, 0);
}

TEST_F(BatchTest, CancelEndsTheBatchAndIsNoError) {
    // The delay between pieces keeps the files running long enough for the cancellation to land in
    // the middle of the batch.
    auto orders = files(6, 400 * 1024, {.pieceDelay = std::chrono::milliseconds(10)});
    auto download = std::make_shared<Download>(6 * 400 * 1024, orders.size());
    download->DoBatch(TestClient(), 2, std::move(orders));
    // Waiting for the first bytes makes sure that a transfer is cut off while running, and not
    // before it has begun.
    while (download->Stats().BytesCompleted == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    download->Cancel();
    download->WaitAllDone();

    // The aggregate stays empty after a cancellation, although the handles of the transfers cut
    // off carry ErrCanceled, as checked below.
    EXPECT_FALSE(download->Err());
    const Stats stats = download->Stats();
    EXPECT_LT(stats.FilesCompleted, 6);
    // At least two of the six orders must never have received a handle: after the cancellation the
    // workers do not go on through the rest.
    EXPECT_LE(download->Responses().size(), 4u);
    for (const auto& handle : download->Responses()) {
        // A file completed before the cancellation has no error and is passed over.
        if (handle->Err()) {
            EXPECT_TRUE(handle->Err().Is(ErrCanceled));
            // What arrived before the cancellation stays for a later run.
            EXPECT_EQ(
                static_cast<std::int64_t>(std::filesystem::file_size(handle->Order().Destination)),
                handle->BytesWritten());
        }
    }
}

TEST_F(BatchTest, DroppingTheDownloadCancelsIt) {
    auto orders = files(2, 400 * 1024, {.pieceDelay = std::chrono::milliseconds(10)});
    auto download = std::make_shared<Download>(0, orders.size());
    download->DoBatch(TestClient(), 2, std::move(orders));
    const auto start = std::chrono::steady_clock::now();
    // This drops the test's pointer without a call to Cancel or WaitAllDone. The destruction
    // itself has to end both transfers, and only its time is measured.
    download.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// Authorization follows a redirect only to the first host or one of its subdomains, and once
// dropped it does not come back.
TEST_F(BatchTest, RedirectsCarryAuthorizationOnlyWithinTheFirstHost) {
    HttpClient::Options options;
    const std::string port = std::to_string(server.port());
    // Each entry has curl's form host:port:address and points a name at the loopback address
    // without DNS. One server is thus reached as three different hosts: localhost, dl.localhost
    // and 127.0.0.1.
    options.Resolve = {"localhost:" + port + ":127.0.0.1", "dl.localhost:" + port + ":127.0.0.1"};
    server.Put("/target", {.body = "ok"});
    auto redirect = [&](const std::string& from, const std::string& to) {
        // The target is captured by value, because the handler is called long after this helper
        // has returned.
        server.On(from, [to](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", to);
        });
    };
    redirect("/to-ip", server.url("/target", "127.0.0.1"));
    redirect("/to-sub", server.url("/target", "dl.localhost"));
    // A Location without a host stays on the host that sent it.
    redirect("/to-same", "/target");
    redirect("/away-and-back", server.url("/to-same", "127.0.0.1"));
    redirect("/back", server.url("/target", "localhost"));
    redirect("/away-then-home", server.url("/back", "127.0.0.1"));

    struct Case {
        std::string path;
        bool kept;
    };
    const Case cases[] = {
        {"/to-ip", false}, {"/to-sub", true}, {"/to-same", true}, {"/away-then-home", false}};
    for (const Case& c : cases) {
        server.Forget();
        // Every case starts at localhost, which makes that the first host against which the
        // redirects are judged.
        Request order = Order(dir / "file", server.url(c.path, "localhost"), 2);
        order.Headers.push_back("Authorization: secret");
        // Removed so that the "ok" read at the end must come from this case's transfer.
        std::filesystem::remove(dir / "file");
        auto download = RunBatch({order}, 1, TestClient(options));
        EXPECT_EQ(OnlyError(*download), "") << c.path;
        const auto seen = server.Requests();
        ASSERT_FALSE(seen.empty());
        // The first request always carries the header; the last one, at /target, shows whether it
        // survived the redirects.
        EXPECT_EQ(seen.front().authorization, "secret") << c.path;
        EXPECT_EQ(seen.back().target, "/target") << c.path;
        EXPECT_EQ(seen.back().hasAuthorization, c.kept) << c.path;
        EXPECT_EQ(ReadFile(dir / "file"), "ok");
    }
}

TEST_F(BatchTest, AtMostTenRedirectsAreFollowed) {
    // Chains /a0 -> ... -> /a10 (ten redirects) and /b0 -> ... -> /b11 (eleven).
    auto chain = [this](const std::string& name, int redirects) {
        for (int i = 0; i < redirects; ++i) {
            server.On("/" + name + std::to_string(i),
                      [name, i](const httplib::Request&, httplib::Response& res) {
                          // Even steps answer 307 and odd ones 301, so a chain passes through both
                          // kinds.
                          res.status = i % 2 ? 301 : 307;
                          res.set_header("Location", "/" + name + std::to_string(i + 1));
                      });
        }
        server.Put("/" + name + std::to_string(redirects), {.body = "end"});
    };
    chain("a", 10);
    chain("b", 11);
    // Ten redirects make eleven requests, /a0 to /a10, and the last one delivers the file.
    auto ten = RunBatch({Order(dir / "a", server.url("/a0"), 3)});
    EXPECT_EQ(OnlyError(*ten), "");
    EXPECT_EQ(ReadFile(dir / "a"), "end");
    auto eleven = RunBatch({Order(dir / "b", server.url("/b0"), 3)});
    // The step from /b9 to /b10 is the tenth redirect. /b10 is still requested, but its own
    // redirect to /b11 would be the eleventh, so the error names /b10.
    EXPECT_EQ(OnlyError(*eleven), "Get \"" + server.url("/b10") + "\": stopped after 10 redirects");
    EXPECT_FALSE(std::filesystem::exists(dir / "b"));
}

// A redirect's body is worth nothing: a little of it is read to keep the connection, then the
// connection is dropped and the redirect followed, however long or slow the body is.
TEST_F(BatchTest, ARedirectsBodyIsCutShort) {
    server.Put("/target", {.body = "ok"});
    // Shared with the server's threads, which may outlive this function's frame.
    struct State {
        // Counts the bytes the handlers hand out, which shows how much of a body the client let
        // through.
        std::atomic<std::size_t> sent{0};
        std::atomic<bool> over{false};
        const std::string piece = std::string(16 * 1024, 'r');
    };
    auto state = std::make_shared<State>();
    auto redirect = [](httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "/target");
    };
    // 64 MiB without a declared length.
    server.On("/long", [state, redirect](const httplib::Request&, httplib::Response& res) {
        redirect(res);
        res.set_chunked_content_provider(
            "text/html", [state](std::size_t offset, httplib::DataSink& sink) {
                // The offset is the number of bytes sent so far, so a client that read it all
                // would take 4096 pieces of 16 KiB.
                if (offset >= 64u * 1024 * 1024) {
                    sink.done();
                    return true;
                }
                state->sent += state->piece.size();
                // The write reports failure once the client has dropped the connection, and that
                // result ends the provider.
                return sink.write(state->piece.data(), state->piece.size());
            });
    });
    // A few bytes, then nothing until the test ends.
    server.On("/stalled", [state, redirect](const httplib::Request&, httplib::Response& res) {
        redirect(res);
        res.set_content_provider(1000, "text/html",
                                 [state](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // The first call sends 10 of the announced 1000 bytes. The
                                     // next call comes with offset 10 and holds the server's
                                     // thread until `over` is set.
                                     if (offset == 0)
                                         return sink.write(state->piece.data(), 10);
                                     while (!state->over)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                     return false;
                                 });
    });
    // A length of 1 GiB announced.
    server.On("/announced", [state, redirect](const httplib::Request&, httplib::Response& res) {
        redirect(res);
        res.set_content_provider(1u << 30, "text/html",
                                 [state](std::size_t, std::size_t, httplib::DataSink& sink) {
                                     if (state->over)
                                         return false;
                                     state->sent += state->piece.size();
                                     // At 5 ms for each 16 KiB, the whole GiB would take more than
                                     // five minutes, far beyond the five seconds allowed below.
                                     std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                     return sink.write(state->piece.data(), state->piece.size());
                                 });
    });
    for (const std::string path : {"/long", "/stalled", "/announced"}) {
        state->sent = 0;
        std::filesystem::remove(dir / "file");
        const auto start = std::chrono::steady_clock::now();
        auto download = RunBatch({Order(dir / "file", server.url(path), 2)});
        EXPECT_EQ(OnlyError(*download), "") << path;
        EXPECT_EQ(ReadFile(dir / "file"), "ok") << path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << path;
        // The bound is generous because the server also counts what it wrote into socket buffers
        // and the client never read.
        EXPECT_LT(state->sent.load(), 4u * 1024 * 1024) << path;
    }
    // Releases the handler of /stalled, which would otherwise keep looping while the fixture shuts
    // the server down. The checks in the loop are EXPECTs, so this line is reached even when one
    // fails.
    state->over = true;
}

TEST_F(BatchTest, ResponseHeadersMustArriveInTime) {
    HttpClient::Options options;
    // The headers come after 1500 ms, five times this limit.
    options.ResponseHeaderTimeout = std::chrono::milliseconds(300);
    server.Put("/late", {.body = "x", .headerDelay = std::chrono::milliseconds(1500)});
    auto late = RunBatch({Order(dir / "late", server.url("/late"), 1)}, 1, TestClient(options));
    // The kind of the error is checked on the handle itself, where Is can match it and the text
    // stands without the aggregate's heading.
    const auto handles = late->Responses();
    ASSERT_EQ(handles.size(), 1u);
    EXPECT_TRUE(handles[0]->Err().Is(ErrResponseHeaderTimeout));
    EXPECT_EQ(handles[0]->Err().Text(),
              "Get \"" + server.url("/late") + "\": timeout awaiting response headers");
    EXPECT_FALSE(std::filesystem::exists(dir / "late"));
}

// The time limits below leave answers a second or more of slack: under emulation (wine) on a
// busy machine, a loopback answer can take several hundred milliseconds to be seen.
TEST_F(BatchTest, ABodySlowerThanTheHeaderLimitIsNotCutOff) {
    HttpClient::Options options;
    // The body takes about twice this limit, so the transfer succeeds only if the limit ends with
    // the arrival of the headers.
    options.ResponseHeaderTimeout = std::chrono::milliseconds(1500);
    const std::string body = Body(64 * 1024);
    server.Put("/slow", {.body = body, .pieceDelay = std::chrono::milliseconds(200)});  // about 3 s
    auto download =
        RunBatch({Order(dir / "slow", server.url("/slow"), 64 * 1024)}, 1, TestClient(options));
    EXPECT_EQ(OnlyError(*download), "");
    EXPECT_EQ(ReadFile(dir / "slow"), body);
}

TEST_F(BatchTest, TransfersWaitingForAConnectionAreNotTimedOut) {
    HttpClient::Options options;
    // Queued behind three answers of 800 ms, the last transfers wait far beyond the limit;
    // each answer alone stays well inside it, even on a loaded machine.
    options.ResponseHeaderTimeout = std::chrono::milliseconds(2000);
    options.MaxConnectionsPerHost = 2;
    auto orders = files(8, 100, {.headerDelay = std::chrono::milliseconds(800)});
    // No worker limit, so all eight transfers are handed over at once and queue for the two
    // connections. With two workers they would wait in the batch instead, and the limit would not
    // be tested.
    auto download = RunBatch(orders, 0, TestClient(options));
    EXPECT_FALSE(download->Err()) << download->Err().Text();
    EXPECT_EQ(download->Stats().FilesCompleted, 8);
}

TEST_F(BatchTest, AReusedHandleWaitingForTheConnectionIsNotTimedOut) {
    // Two workers share one connection: each request waits for the other's answer first, on a
    // curl handle that has already carried earlier requests.
    // Each waits about 2400 ms from its hand-over to curl: past the limit, were the wait counted.
    HttpClient::Options options;
    options.ResponseHeaderTimeout = std::chrono::milliseconds(2000);
    options.MaxConnectionsPerHost = 1;
    auto orders = files(4, 100, {.headerDelay = std::chrono::milliseconds(1200)});
    // Four orders for two workers: at least one worker comes to a second order, on a handle
    // already used.
    auto download = RunBatch(orders, 2, TestClient(options));
    EXPECT_FALSE(download->Err()) << download->Err().Text();
    EXPECT_EQ(download->Stats().FilesCompleted, 4);
}

TEST_F(BatchTest, ConnectionFailureIsTheClientsError) {
    TempDir other;
    int port;
    {
        // The server lives only in this block. Its port is known to have been free, and nobody
        // listens there once the block ends.
        TestServer gone;
        port = gone.port();
    }
    auto download =
        RunBatch({Order(dir / "f", "http://127.0.0.1:" + std::to_string(port) + "/f", 1)});
    // Only the beginning is compared, since the rest is the transfer library's own wording and
    // depends on the system.
    EXPECT_THAT(OnlyError(*download),
                HasSubstr("Get \"http://127.0.0.1:" + std::to_string(port) + "/f\": "));
    EXPECT_FALSE(std::filesystem::exists(dir / "f"));
}

TEST_F(BatchTest, RequestsGoThroughTheChosenProxy) {
    TestServer proxy;
    // A client sends a plain HTTP request to a proxy with the full URL as its target, so the route
    // is the full URL too. Names under .invalid never resolve, so the file can only come through
    // the proxy.
    proxy.On("http://files.invalid/f", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("via proxy", "application/octet-stream");
    });
    HttpClient::Options options;
    options.Proxy = [&proxy](std::string_view url) {
        return url.find("files.invalid") != std::string_view::npos ? proxy.url("") : std::string();
    };
    auto download =
        RunBatch({Order(dir / "f", "http://files.invalid/f", 9)}, 1, TestClient(options));
    EXPECT_EQ(OnlyError(*download), "");
    EXPECT_EQ(ReadFile(dir / "f"), "via proxy");
    // Exactly one request, with the absolute URL in its request line.
    EXPECT_THAT(proxy.Lines(), ElementsAre("GET http://files.invalid/f"));
}

#ifndef _WIN32  // the openssl tool and OpenSSL's certificate variables
// A certificate authority made for the test, trusted through SSL_CERT_FILE as the users'
// systems trust a company's own authority.
class TestAuthority {
  public:
    // Makes a root certificate and a server certificate signed by it, all inside the given folder.
    // Success is kept in m_ok instead of failing here, so that a test can skip itself on a machine
    // without the openssl tool.
    explicit TestAuthority(const TempDir& dir) : m_dir(dir) {
        const std::string d = dir.path().string();
        // The server certificate is valid for both the name and the address, since the server is
        // reached either way.
        WriteFile(dir / "ext.cnf", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
        const std::string script = "cd '" + d +
                                   "' && "
                                   "openssl req -x509 -newkey ec -pkeyopt "
                                   "ec_paramgen_curve:prime256v1 -nodes -keyout ca.key "
                                   "-out ca.pem -days 2 -subj '/CN=Graber Test CA' && "
                                   "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                                   "-nodes -keyout server.key "
                                   "-out server.csr -subj '/CN=localhost' && "
                                   "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key "
                                   "-CAcreateserial -out server.pem "
                                   "-days 2 -extfile ext.cnf";
        // The commands are joined with &&, so the first failure decides the exit status. The
        // parentheses make the redirection cover the output of them all.
        m_ok = std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
    }
    bool ok() const { return m_ok; }
    std::string ca() const { return m_dir / "ca.pem"; }
    std::string cert() const { return m_dir / "server.pem"; }
    std::string key() const { return m_dir / "server.key"; }

  private:
    // Only a reference: the folder must be declared before the authority and outlive it, as the
    // paths are built from it on each call.
    const TempDir& m_dir;
    bool m_ok = false;
};

TEST_F(BatchTest, TrustsTheRootsNamedBySslCertFile) {
    TempDir certs;
    TestAuthority authority(certs);
    if (!authority.ok())
        GTEST_SKIP() << "openssl could not make the test certificates";
    TestServer tls(authority.cert(), authority.key());
    tls.Put("/f", {.body = "secret frames"});

    // The variable may be set in the environment the tests run in; it is removed so that the first
    // batch knows nothing of the test's authority.
    unsetenv("SSL_CERT_FILE");
    auto untrusted = RunBatch({Order(dir / "a", tls.url("/f"), 13)});
    EXPECT_THAT(OnlyError(*untrusted), HasSubstr("Get \"" + tls.url("/f") + "\": "));
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));

    // Set between two batches of one process, so the second must pick it up without a restart.
    setenv("SSL_CERT_FILE", authority.ca().c_str(), 1);
    auto trusted = RunBatch({Order(dir / "b", tls.url("/f", "localhost"), 13)});
    // The environment belongs to the whole process, so it is restored before the checks and later
    // tests do not see this authority.
    unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(OnlyError(*trusted), "");
    EXPECT_EQ(ReadFile(dir / "b"), "secret frames");
}

TEST_F(BatchTest, TrustsTheRootsInSslCertDir) {
    TempDir certs;
    TestAuthority authority(certs);
    if (!authority.ok())
        GTEST_SKIP() << "openssl could not make the test certificates";
    TestServer tls(authority.cert(), authority.key());
    tls.Put("/f", {.body = "frames"});
    TempDir roots;
    std::filesystem::copy_file(authority.ca(),
                               roots / "company-root.crt");  // any name, no hash link

    // The variable holds a list separated by colons. The first folder does not exist and must be
    // passed over, not end the search.
    setenv("SSL_CERT_DIR", ("/nonexistent:" + roots.path().string()).c_str(), 1);
    auto download = RunBatch({Order(dir / "f", tls.url("/f"), 6)});
    unsetenv("SSL_CERT_DIR");
    EXPECT_EQ(OnlyError(*download), "");
}

#endif

}  // namespace
}  // namespace graber::testing
