// End to end: the shipped executable against real download servers (nginx over HTTP/1.1 and
// over HTTP/2 with TLS, and the demo farm itself), on the tree the demo farm writes.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/nginx.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The build compiles the path in, so these tests run the same program file that is shipped.
const std::string kExe = TARVO_GRABER_EXE;
// Used in two ways: its "write" command creates the tree that nginx serves, and its "serve"
// command is itself the server of the last test.
const std::string kFarm = std::string(TARVO_TEST_SOURCE_DIR) + "/farm/farm.js";
// Printed once for each folder that needs nothing, so a repeated run over two folders must print
// exactly two of these.
const std::string kZeroLine =
    "{\"BytesExpected\":0,\"BytesCompleted\":0,\"FilesExpected\":0,\"FilesCompleted\":0,"
    "\"BytesPerSecondSinceStart\":0}";
// Both are mirrored into the same local folder, one after the other. The second has 12 files, the
// first the other 30 of the 42 counted below.
const std::vector<std::string> kDemoFolders = {"forest_chase_4821", "forest_chase_4821_preview"};
// 32 MiB, or 33554432 bytes. At the 4 MiB a second that the kill test allows, one connection needs
// about eight seconds, which leaves time to stop it halfway.
constexpr std::int64_t kHugeSize = 32 << 20;

// Relative path -> size of every regular file below dir.
std::map<std::string, std::uintmax_t> filesBelow(const fs::path& dir) {
    std::map<std::string, std::uintmax_t> files;
    // The local folder may not exist when nothing was fetched, and the iterator would throw on it.
    // A missing folder counts as one without files.
    if (!fs::exists(dir))
        return files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file())
            files[fs::relative(e.path(), dir).generic_string()] = e.file_size();
    }
    return files;
}

// The local folder holds exactly the files of the remote folders, byte for byte.
void expectMirror(const fs::path& www, const std::vector<std::string>& folders,
                  const fs::path& local) {
    std::map<std::string, std::uintmax_t> expected;
    for (const std::string& folder : folders) {
        for (const auto& [rel, size] : filesBelow(www / "dl" / folder)) {
            expected[rel] = size;
            // Compared inside EXPECT_TRUE so that a difference names the file without printing its
            // contents.
            EXPECT_TRUE(ReadFile(local / rel) == ReadFile(www / "dl" / folder / rel))
                << rel << " differs";
        }
    }
    // The loop above finds missing or wrong files; comparing the whole maps also finds files that
    // should not be there.
    std::map<std::string, std::uintmax_t> got = filesBelow(local);
    EXPECT_EQ(got, expected);
}

class GraberEndToEnd : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (Nginx::Binary().empty())
            return;
        s_tree = new TempDir;
        // The demo project, plus a folder of small frames and one large take whose transfer is
        // slowed down by the server so that the downloader can be killed in its middle.
        const RunResult r = RunToEnd(
            {{"node", kFarm, "write", "--root", *s_tree / "www", "--demo", "--folder",
              "mixed=24x200KiB", "--file", "mixed/huge/take.huge=" + std::to_string(kHugeSize),
              "--folder", "capped=24x512KiB"},
             {},
             ""});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static void TearDownTestSuite() {
        delete s_tree;
        s_tree = nullptr;
    }
    void SetUp() override {
        if (Nginx::Binary().empty())
            GTEST_SKIP() << "nginx is not installed (scripts/setup.sh)";
        ASSERT_NE(s_tree, nullptr);
    }

    fs::path www() const { return s_tree->path() / "www"; }

    // The address keeps the literal ":folder", which the program replaces by each remote folder's
    // name; one address therefore serves several folders.
    RunResult graber(const std::string& baseURL, std::vector<std::string> folders,
                     std::map<std::string, std::optional<std::string>> env = {}) {
        std::vector<std::string> args = {kExe, "-download-url", baseURL + "/dl/:folder", local};
        args.insert(args.end(), folders.begin(), folders.end());
        return RunToEnd({args, env, ""}, 300s);
    }

    void mirrorAndRerun(const Nginx& server, std::map<std::string, std::optional<std::string>> env,
                        const std::string& protocol) {
        const RunResult first = graber(server.BaseURL(), kDemoFolders, env);
        ASSERT_EQ(first.status, 0) << first.err;
        expectMirror(www(), kDemoFolders, local);
        const std::vector<std::string> lines = Lines(first.out);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_NE(lines.back().find("\"FilesExpected\":12,\"FilesCompleted\":12,"),
                  std::string::npos)
            << lines.back();

        const RunResult second = graber(server.BaseURL(), kDemoFolders, env);
        EXPECT_EQ(second.status, 0) << second.err;
        // One all-zero line per folder, each with the report of a complete folder.
        const std::vector<std::string> upToDate = Lines(second.out);
        ASSERT_EQ(upToDate.size(), 2u) << second.out;
        for (const std::string& line : upToDate) {
            EXPECT_TRUE(
                line.starts_with(kZeroLine.substr(0, kZeroLine.size() - 1) + ",\"Report\":{"))
                << line;
            const std::regex complete(R"re("Files":(\d+),"FilesVerified":(\d+),)re");
            std::smatch m;
            ASSERT_TRUE(std::regex_search(line, m, complete)) << line;
            EXPECT_EQ(m[1], m[2]) << line;
        }
        EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), 2);
        EXPECT_NE(second.err.find(" local folder is up to date\n"), std::string::npos);

        const std::vector<std::string> log = Lines(server.AccessLog());
        ASSERT_FALSE(log.empty());
        for (const std::string& entry : log) {
            EXPECT_NE(entry.find(" " + protocol + " "), std::string::npos) << entry;
        }
        // 42 files and 2 listings, then 2 listings again: nothing fetched twice.
        EXPECT_EQ(log.size(), 46u) << server.AccessLog();
    }

    static TempDir* s_tree;
    TempDir tmp;
    std::string local = tmp / "out";
};

TempDir* GraberEndToEnd::s_tree = nullptr;

TEST_F(GraberEndToEnd, MirrorsOverHttp11) {
    const Nginx server(tmp / "nginx", {www(), false, {}, {}, {}});
    mirrorAndRerun(server, {}, "HTTP/1.1");
}

TEST_F(GraberEndToEnd, MirrorsOverHttp2WithTls) {
    const TestCA ca = MakeTestCA(tmp / "ca");
    const Nginx server(tmp / "nginx", {www(), true, ca.serverCertificate, ca.serverKey, {}});

    // Without the test CA the server is not trusted: nothing is fetched.
    const RunResult untrusted =
        graber(server.BaseURL(), kDemoFolders,
               {{"SSL_CERT_FILE", std::nullopt}, {"SSL_CERT_DIR", std::nullopt}});
    EXPECT_EQ(untrusted.status, 1);
    EXPECT_NE(untrusted.err.find("could not get remote inode: "), std::string::npos)
        << untrusted.err;
    EXPECT_TRUE(filesBelow(local).empty());
    // The handshake fails before a request is made. The empty log is also what mirrorAndRerun
    // needs for its count.
    EXPECT_EQ(server.AccessLog(), "");

    // The same server now passes, the test CA being the one difference. "HTTP/2.0" is how nginx
    // writes the protocol in its log.
    mirrorAndRerun(server, {{"SSL_CERT_FILE", ca.caCertificate.string()}}, "HTTP/2.0");
}

TEST_F(GraberEndToEnd, KilledInTheMiddleOfALargeFileThenResumed) {
    const Nginx server(tmp / "nginx",
                       {www(), false, {}, {}, "    location /dl/mixed/huge/ { limit_rate 4m; }"});
    const fs::path huge = fs::path(local) / "huge/.take.huge.tarvopart";
    const std::map<std::string, std::uintmax_t> remote = filesBelow(www() / "dl/mixed");
    {
        Subprocess run(
            {{kExe, "-download-url", server.BaseURL() + "/dl/:folder", local, "mixed"}, {}, ""});
        // Kill once the small frames are there and the large take is well under way.
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        for (;;) {
            std::error_code ec;
            const auto size = fs::file_size(huge, ec);
            if (!ec && size >= (4u << 20) && filesBelow(local).size() == remote.size())
                break;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << run.Stderr();
            ASSERT_FALSE(run.TryWait()) << "finished before it could be killed: " << run.Stderr();
            std::this_thread::sleep_for(20ms);
        }
        run.Kill(SIGKILL);
        EXPECT_EQ(run.Wait(), 128 + SIGKILL);
    }
    const std::size_t logBefore = Lines(server.AccessLog()).size();

    // What was whole at the kill, under its own name, and what was partial, under its
    // temporary name only (always a prefix of the right bytes).
    std::set<std::string> whole;
    for (const auto& [rel, size] : filesBelow(local)) {
        const fs::path path(rel);
        const std::string name = path.filename().string();
        const bool part = name.starts_with(".") && name.ends_with(".tarvopart");
        const fs::path listed =
            part ? path.parent_path() / name.substr(1, name.size() - 1 - 10) : path;
        const std::string source = ReadFile(www() / "dl/mixed" / listed);
        const std::string mine = ReadFile(fs::path(local) / rel);
        ASSERT_LE(mine.size(), source.size()) << rel;
        ASSERT_TRUE(source.compare(0, mine.size(), mine) == 0) << rel << " is not a prefix";
        if (!part) {
            ASSERT_EQ(mine.size(), source.size()) << rel << " is partial under its own name";
            whole.insert(rel);
        }
    }
    const std::uintmax_t partial = fs::file_size(huge);
    ASSERT_LT(partial, static_cast<std::uintmax_t>(kHugeSize));
    EXPECT_FALSE(whole.count("huge/take.huge"));
    EXPECT_GE(whole.size(), 1u);

    const RunResult rerun = graber(server.BaseURL(), {"mixed"});
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    expectMirror(www(), {"mixed"}, local);

    const std::vector<std::string> log = Lines(server.AccessLog());
    std::uintmax_t hugeBytes = 0;
    for (std::size_t i = logBefore; i < log.size(); ++i) {
        for (const std::string& rel : whole) {
            EXPECT_EQ(log[i].find("/" + rel + "\""), std::string::npos)
                << "fetched again: " << log[i];
        }
        static const std::regex hugeGet(
            R"re(GET "/dl/mixed/huge/take.huge" "bytes=(\d+)-" 206 (\d+) .*)re");
        std::smatch m;
        if (std::regex_match(log[i], m, hugeGet)) {
            EXPECT_GE(std::stoull(m[1]), partial);
            hugeBytes += std::stoull(m[2]);
        }
    }
    // The rerun fetched only the rest of the large take, with a ranged request.
    EXPECT_EQ(hugeBytes, kHugeSize - partial) << server.AccessLog();
}

TEST_F(GraberEndToEnd, DemoFarmServerWithAuthorizationAndResume) {
    Subprocess farmServer({{"node", kFarm, "serve", "--root", www().string(), "--authorization",
                            "Bearer e2e", "--log-downloads"},
                           {},
                           ""});
    // The server announces its address on its first output line; before that there is nothing to
    // connect to.
    ASSERT_TRUE(farmServer.WaitForLines(1)) << farmServer.Stderr();
    std::smatch m;
    // Needs a name of its own because the match results point into this string.
    const std::string announce = farmServer.StdoutLines().front();
    ASSERT_TRUE(std::regex_search(announce, m, std::regex(R"re("url":"([^"]+)")re"))) << announce;
    const std::string url = m[1];

    // Run without the token, so the server refuses the listing itself.
    const RunResult refused = graber(url, {"forest_chase_4821_preview"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("could not get remote inode: unexpected HTTP status: 401"),
              std::string::npos)
        << refused.err;

    // A partial frame with a blank in its folder name is resumed from where it stopped.
    const std::string rel = "Images/camera 2/frame_0003.png";
    const std::string source = ReadFile(www() / "dl/forest_chase_4821" / rel);
    // A correct prefix, as a stopped run leaves it. The division rounds down: of 1000 bytes 333
    // are kept, and the request expected at the end is "bytes=333-".
    WriteFile(fs::path(local) / rel, source.substr(0, source.size() / 3));

    const RunResult r = graber(url, kDemoFolders, {{"TARVOSYNC_AUTHORIZATION", "Bearer e2e"}});
    ASSERT_EQ(r.status, 0) << r.err;
    expectMirror(www(), kDemoFolders, local);
    const std::string last = Lines(r.out).back();
    EXPECT_NE(last.find("\"FilesExpected\":12,\"FilesCompleted\":12,"), std::string::npos) << last;
    // SIGTERM lets the server end by itself with status 0, unlike the SIGKILL above. Waiting for
    // it first means its log is complete when read below.
    farmServer.Kill(SIGTERM);
    EXPECT_EQ(farmServer.Wait(), 0);
    // Only the rest of the partial frame was asked for.
    const std::string frameGet =
        "farm: GET /dl/forest_chase_4821/Images/camera%202/frame_0003.png ";
    std::vector<std::string> frameGets;
    for (const std::string& line : Lines(farmServer.Stderr())) {
        // The prefix ends in a blank, so what is left of the line is the range and the status. The
        // folder's blank appears as %20 here, but as a real blank on disk.
        if (line.starts_with(frameGet))
            frameGets.push_back(line.substr(frameGet.size()));
    }
    // Exactly one entry: the frame was neither fetched from its start nor asked for twice.
    EXPECT_EQ(frameGets,
              std::vector<std::string>{"bytes=" + std::to_string(source.size() / 3) + "- 206"})
        << farmServer.Stderr();
}

// The bytes of a progress line.
std::int64_t completed(const std::string& line) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex(R"re("BytesCompleted":(\d+))re")))
        return -1;
    return std::stoll(m[1]);
}

// Loose bounds only: the precision is the benchmark's (bench/transfer_caps.sh).
TEST_F(GraberEndToEnd, TheCapHoldsAcrossParallelTransfers) {
    const Nginx server(tmp / "nginx", {www(), false, {}, {}, {}});
    constexpr double kCap = 3 << 20;
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = RunToEnd({{kExe, "-max-rate", "3M", "-parallel", "4", "-download-url",
                                   server.BaseURL() + "/dl/:folder", local, "capped"},
                                  {},
                                  ""});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.status, 0) << r.err;
    expectMirror(www(), {"capped"}, local);
    const double rate = 12.0 * (1 << 20) / seconds;
    EXPECT_LT(rate, 1.15 * kCap) << seconds << " s";
    EXPECT_GT(rate, 0.6 * kCap) << seconds << " s";
    // The progress protocol is the same with a cap: one line at the start and one at the end.
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_NE(lines.back().find("\"FilesExpected\":24,\"FilesCompleted\":24,"), std::string::npos);
}

TEST_F(GraberEndToEnd, ACapChangedInItsFileTakesEffectWithoutStoppingTheTransfers) {
    const Nginx server(tmp / "nginx", {www(), false, {}, {}, {}});
    const fs::path capFile = tmp / "cap";
    WriteFile(capFile, "512K\n");
    Subprocess run({{kExe, "-max-rate", "8M", "-max-rate-file", capFile.string(), "-download-url",
                     server.BaseURL() + "/dl/:folder", local, "capped"},
                    {},
                    ""});
    // The file's 512 KiB/s is in force from the start, not the option's 8 MiB/s.
    std::this_thread::sleep_for(3s);
    run.WriteStdin("\n");
    ASSERT_TRUE(run.WaitForLines(2)) << run.Stderr();
    const std::int64_t slow = completed(run.StdoutLines()[1]);
    EXPECT_LT(slow, 3 * (640 << 10)) << run.Stderr();
    EXPECT_GT(slow, 0);

    // Garbage keeps the cap in force, with one log line.
    WriteFile(capFile, "fast please");
    std::this_thread::sleep_for(1500ms);
    WriteFile(capFile, "8M");
    const auto changed = std::chrono::steady_clock::now();
    ASSERT_EQ(run.Wait(60s), 0) << run.Stderr();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - changed).count();
    // At 512 KiB/s the rest would take 18 s or more; at 8 MiB/s, within 2 s of the change,
    // about 1.5.
    EXPECT_LT(seconds, 6.0);
    expectMirror(www(), {"capped"}, local);
    EXPECT_NE(run.Stderr().find(" max-rate-file: not a rate, the cap stays: fast please\n"),
              std::string::npos)
        << run.Stderr();
    EXPECT_NE(run.Stderr().find(" max rate: 8388608\n"), std::string::npos) << run.Stderr();
}

}  // namespace
