// The shipped executable against an in-process download server: arguments, standard streams
// and exit statuses as the desktop client relies on them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/stub_farm.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

const std::string kExe = TARVO_GRABER_EXE;
// The line for statistics that are all zero, without its report, as an up-to-date folder produces
// it.
const std::string kZeroLine =
    "{\"BytesExpected\":0,\"BytesCompleted\":0,\"FilesExpected\":0,\"FilesCompleted\":0,"
    "\"BytesPerSecondSinceStart\":0}";
// Checks the shape of the date and time, not their values, which depend on the clock.
const std::regex kLogPrefix(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");

// The rate is left out because it depends on timing; parse checks only its characters.
struct Progress {
    long long bytesExpected, bytesCompleted, filesExpected, filesCompleted;
};

// A folder's last line carries a report after the five members; the line without it.
std::string stripReport(const std::string& line) {
    // Relies on the report being the last member: cutting at its comma also removes the closing
    // brace of the record, so one is put back.
    const std::size_t at = line.find(",\"Report\":");
    if (at == std::string::npos)
        return line;
    return line.substr(0, at) + "}";
}

// The report of a folder's last line.
std::string reportOf(const std::string& line) {
    const std::size_t at = line.find(",\"Report\":");
    if (at == std::string::npos)
        return "";
    // The marker is 10 characters long, so the report starts at + 10; the 11 also takes off the
    // record's own closing brace.
    return line.substr(at + 10, line.size() - at - 11);
}

// The pattern has to match the whole line, so it fixes the order of the five members and allows no
// spaces or extra members. A mismatch is recorded as a failure and gives zeros, so the test goes
// on to its other checks.
Progress parse(const std::string& rawLine) {
    const std::string line = stripReport(rawLine);
    static const std::regex shape(
        R"(\{"BytesExpected":(\d+),"BytesCompleted":(\d+),"FilesExpected":(\d+),"FilesCompleted":(\d+),"BytesPerSecondSinceStart":[0-9.e+-]+\})");
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, shape)) << line;
    if (m.empty())
        return {};
    return {std::stoll(m[1]), std::stoll(m[2]), std::stoll(m[3]), std::stoll(m[4])};
}

// The log lines of standard error without their date prefix (which is checked).
std::vector<std::string> logMessages(const std::string& err) {
    std::vector<std::string> messages;
    for (const std::string& line : Lines(err)) {
        std::smatch m;
        // The search may hit anywhere in the line, hence the check for position 0. Each line needs
        // its own date, so a message that spans several lines fails here; tests that expect such
        // messages search the raw text instead.
        if (std::regex_search(line, m, kLogPrefix) && m.position(0) == 0) {
            messages.push_back(line.substr(m.length(0)));
        } else {
            ADD_FAILURE() << "log line without date prefix: " << line;
        }
    }
    return messages;
}

// Every test gets a new fixture object, and with it its own temporary folder and server.
class GraberCli : public testing::Test {
  protected:
    RunResult graber(std::vector<std::string> args,
                     std::map<std::string, std::optional<std::string>> env = {}) {
        args.insert(args.begin(), kExe);
        // Does not replace an entry the test passed itself. Otherwise the variable is marked as
        // unset, so that a value in the environment of the test run cannot change the outcome.
        env.emplace("TARVOSYNC_AUTHORIZATION", std::nullopt);
        return RunToEnd({args, env, ""}, std::chrono::seconds(120));
    }
    std::vector<std::string> withServer(std::vector<std::string> args) {
        // The address goes in front because options after the first folder are read as folder
        // names.
        args.insert(args.begin(), "-download-url=" + farm.DownloadURL());
        return args;
    }

    TempDir tmp;
    StubFarm farm;
    // Built from tmp, which must stay declared above it: members are initialized in the order of
    // declaration.
    std::string local = tmp / "out";
};

// Tries no folder and then a local folder alone. Both end with status 1, not the 2 of a parser
// error, and leave standard output empty because its reader expects progress lines there. The
// listing starts with -authorization although -download-url is registered first.
TEST_F(GraberCli, MissingFoldersPrintUsage) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"out"}}) {
        const RunResult r = graber(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("folder argument missing\n" + kExe +
                                      " [OPTIONS] local_folder remote_folder(s):\n  -authorization "
                                      "string\n    \tAuthorization header\n"))
            << r.err;
        EXPECT_NE(r.err.find("  -parallel int\n    \tNumber of parallel downloads (default 4)\n"),
                  std::string::npos);
    }
}

// Help that was asked for is a success with status 0, yet its text goes to standard error like the
// error messages. An unknown option and a value that is no number both end with 2 and print their
// reason ahead of the usage.
TEST_F(GraberCli, HelpAndParserErrors) {
    const RunResult help = graber({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, "");
    EXPECT_TRUE(help.err.starts_with("Usage of " + kExe + ":\n  -authorization string\n"));

    const RunResult unknown = graber({"-nope", "out", "r"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(unknown.err.starts_with("flag provided but not defined: -nope\nUsage of " + kExe));

    const RunResult badInt = graber({"-parallel", "many", "out", "r"});
    EXPECT_EQ(badInt.status, 2);
    EXPECT_TRUE(badInt.err.starts_with(
        "invalid value \"many\" for flag -parallel: parse error\nUsage of " + kExe));
    EXPECT_TRUE(farm.Requests().empty());
}

TEST_F(GraberCli, OptionAfterFirstFolderIsAFolderName) {
    farm.AddFile("render", "a.png", Bytes(10, 1));
    const RunResult r = graber(withServer({local, "-parallel=2"}));
    EXPECT_EQ(r.status, 1);
    // The text after the local folder is used as a remote folder name, dash included, and its
    // listing is asked for. No such folder was added, hence the 404.
    EXPECT_EQ(farm.Requests(), std::vector<std::string>{"GET /go/hash/-parallel=2.json"});
    EXPECT_EQ(logMessages(r.err),
              std::vector<std::string>{"could not get remote inode: unexpected HTTP status: 404"});
    EXPECT_EQ(r.out, "");
}

TEST_F(GraberCli, ListingStatusIsFatalEvenWithAJsonBody) {
    farm.AddFile("render", "a.png", Bytes(10, 1));
    farm.AddFile("later", "b.png", Bytes(10, 2));
    // The folder has a file and thus a listing; just the status is changed. The status has to
    // decide, even if the body could be read.
    farm.SetListingStatus("render", 404);
    const RunResult r = graber(withServer({local, "render", "later"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(logMessages(r.err),
              std::vector<std::string>{"could not get remote inode: unexpected HTTP status: 404"});
    // A fatal error ends the run: the next folder is not asked for.
    EXPECT_EQ(farm.Requests(), std::vector<std::string>{"GET /go/hash/render.json"});
}

// Three ways to find nothing: a folder without files, a subfolder that does not exist, and one
// that exists but is empty. None of them is an error, so the status is 0 in each case.
TEST_F(GraberCli, EmptyFolderAndSubfolderOutcomesGoOnWithTheNextFolder) {
    farm.AddDir("empty", "");
    farm.AddDir("render", "Images/empty");
    farm.AddFile("render", "Images/camera1/f.png", Bytes(100, 3));
    farm.AddFile("next", "n.png", Bytes(100, 4));

    const RunResult empty = graber(withServer({local, "empty", "next"}));
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(logMessages(empty.err).front(), "empty remote folder");

    const RunResult missing =
        graber(withServer({"-remote-subfolder=/Images//nope/", local, "render", "next"}));
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(missing.out, "");
    // Neither folder has the subfolder. The second message shows that the run went on after the
    // first, and the path appears as it was typed, extra slashes included.
    EXPECT_EQ(logMessages(missing.err),
              (std::vector<std::string>{"non existing remote subfolder: /Images//nope/",
                                        "non existing remote subfolder: /Images//nope/"}));

    const RunResult emptySub =
        graber(withServer({"-remote-subfolder", "Images/empty", local, "render"}));
    EXPECT_EQ(emptySub.status, 0);
    EXPECT_EQ(emptySub.out, "");
    EXPECT_EQ(logMessages(emptySub.err), std::vector<std::string>{"empty remote subfolder"});
    EXPECT_FALSE(fs::exists(local + "/f.png"));
}

// The file lands directly in the local folder: the part of the remote path that leads to the
// subfolder is not recreated. The second file lies outside the subfolder and must not be fetched.
// The doubled and outer slashes in the option make no difference.
TEST_F(GraberCli, SubfolderIsMirroredIntoTheLocalFolderItself) {
    const std::string frame = Bytes(3000, 5);
    farm.AddFile("render", "Images/camera1/f.png", frame);
    farm.AddFile("render", "Images/other/g.png", Bytes(10, 6));
    const RunResult r =
        graber(withServer({"-remote-subfolder=/Images//camera1/", local, "render"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(local + "/f.png"), frame);
    EXPECT_FALSE(fs::exists(local + "/g.png"));
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 1u);
    // The last line is the one to check, since the number of lines before it is not fixed here.
    const Progress last = parse(lines.back());
    EXPECT_EQ(last.bytesExpected, 3000);
    EXPECT_EQ(last.bytesCompleted, 3000);
    EXPECT_EQ(last.filesCompleted, 1);
}

TEST_F(GraberCli, UpToDateAndFilteredUpToDate) {
    const std::string a = Bytes(200000, 7);  // sampled
    const std::string b = Bytes(5000, 8);
    farm.AddFile("render", "Images/a.exr", a);
    farm.AddFile("render", "Images/b.png", b);
    // Only the first of the two files is present locally, so the folder is complete under the
    // filter but not without it.
    WriteFile(local + "/Images/a.exr", a);

    const RunResult filtered = graber(withServer({"-filter=*.exr", local, "render"}));
    EXPECT_EQ(filtered.status, 0) << filtered.err;
    ASSERT_EQ(Lines(filtered.out).size(), 1u) << filtered.out;
    EXPECT_EQ(stripReport(Lines(filtered.out)[0]), kZeroLine);
    // What the filter selects is all there.
    EXPECT_EQ(reportOf(Lines(filtered.out)[0]),
              R"({"Folder":"render","Files":1,"FilesVerified":1,"Bytes":200000,)"
              R"("BytesVerified":200000,"FailedCheck":[],"Sequences":[]})");
    EXPECT_EQ(logMessages(filtered.err),
              std::vector<std::string>{"local (filtered) folder is up to date"});
    EXPECT_FALSE(fs::exists(local + "/Images/b.png"));

    // With the second file in place the unfiltered run has nothing to fetch either, and its
    // message differs from the filtered one.
    WriteFile(local + "/Images/b.png", b);
    const RunResult upToDate = graber(withServer({local, "render"}));
    EXPECT_EQ(upToDate.status, 0) << upToDate.err;
    ASSERT_EQ(Lines(upToDate.out).size(), 1u) << upToDate.out;
    EXPECT_EQ(stripReport(Lines(upToDate.out)[0]), kZeroLine);
    EXPECT_EQ(logMessages(upToDate.err), std::vector<std::string>{"local folder is up to date"});
}

TEST_F(GraberCli, TwoFoldersFirstUpToDateSecondFetched) {
    const std::string done = Bytes(1000, 9);
    farm.AddFile("first", "done.png", done);
    farm.AddFile("second", "x/one.png", Bytes(10, 10));
    farm.AddFile("second", "x/two.png", Bytes(10, 11));
    WriteFile(local + "/done.png", done);

    const RunResult r = graber(withServer({local, "first", "second"}));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    // At least one line for the first folder, then an opening and a closing line for the second.
    ASSERT_GE(lines.size(), 3u) << r.out;
    EXPECT_EQ(stripReport(lines[0]), kZeroLine);
    // The counts start anew with each folder: from the second line on they cover the two files of
    // 10 bytes, 20 in all, and nothing of the first folder.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const Progress p = parse(lines[i]);
        EXPECT_EQ(p.bytesExpected, 20);
        EXPECT_EQ(p.filesExpected, 2);
    }
    const Progress last = parse(lines.back());
    EXPECT_EQ(last.bytesCompleted, 20);
    EXPECT_EQ(last.filesCompleted, 2);
    EXPECT_EQ(ReadFile(local + "/x/two.png"), Bytes(10, 11));
}

TEST_F(GraberCli, EveryStdinByteGetsOneLine) {
    farm.AddFile("render", "a.png", Bytes(50000, 12));
    farm.AddFile("render", "b.png", Bytes(60000, 13));
    // Holding the bodies keeps the batch running, so the answers to the input fall within it.
    farm.HoldBodies();
    Subprocess p({{kExe, "-download-url=" + farm.DownloadURL(), local, "render"},
                  {{"TARVOSYNC_AUTHORIZATION", std::nullopt}},
                  ""});
    ASSERT_TRUE(p.WaitForLines(1)) << p.Stderr();  // the batch's first line
    // Three bytes bring three lines, 1 + 3 = 4 so far. The carriage return counts like the others,
    // so the input must not be translated on its way.
    p.WriteStdin("a\r\n");
    ASSERT_TRUE(p.WaitForLines(4)) << p.Stdout();
    farm.Release();
    EXPECT_EQ(p.Wait(), 0) << p.Stderr();
    const std::vector<std::string> lines = p.StdoutLines();
    // The four lines from before plus the closing one. A sixth would mean that some byte was
    // answered twice or that the batch wrote an extra line.
    ASSERT_EQ(lines.size(), 5u) << p.Stdout();
    for (const std::string& line : lines)
        EXPECT_EQ(parse(line).bytesExpected, 110000);
    // The last answer was written while the bodies were held, so no file can be complete in it;
    // the closing line has both.
    EXPECT_EQ(parse(lines[3]).filesCompleted, 0);
    EXPECT_EQ(parse(lines[4]).filesCompleted, 2);
    EXPECT_EQ(parse(lines[4]).bytesCompleted, 110000);
}

// A throttled server sends half a file and pauses: what arrived is on disk and in the progress
// during the pause, so a run killed there keeps it.
TEST_F(GraberCli, BytesReceivedBeforeAStallAreWrittenAndCounted) {
    farm.AddFile("render", "a.png", Bytes(70000, 21));
    // Lets 35000 of the 70000 bytes through and holds the rest until Release.
    farm.HoldBodies(35000);
    Subprocess p({{kExe, "-download-url=" + farm.DownloadURL(), local, "render"},
                  {{"TARVOSYNC_AUTHORIZATION", std::nullopt}},
                  ""});
    ASSERT_TRUE(p.WaitForLines(1)) << p.Stderr();  // the batch's first line
    const auto onDisk = [&] {
        std::error_code ec;
        // While the file does not exist yet, the error code is set and the size counts as 0, so
        // the loop below keeps waiting.
        const auto size = fs::file_size(local + "/.a.png.tarvopart", ec);
        return ec ? std::uintmax_t{0} : size;
    };
    // The other process writes at its own pace, so the size is polled. The deadline turns bytes
    // that never arrive into a failed check instead of an endless wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (onDisk() < 35000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(onDisk(), 35000u);
    EXPECT_TRUE(ReadFile(local + "/.a.png.tarvopart") == Bytes(70000, 21).substr(0, 35000));
    EXPECT_FALSE(fs::exists(local + "/a.png"));  // nothing under the final name until checked
    // One byte asks for one line, which has to show the bytes received so far although the file is
    // not finished.
    p.WriteStdin("\n");
    ASSERT_TRUE(p.WaitForLines(2)) << p.Stdout();
    EXPECT_EQ(parse(p.StdoutLines()[1]).bytesCompleted, 35000);

    farm.Release();
    EXPECT_EQ(p.Wait(), 0) << p.Stderr();
    EXPECT_TRUE(ReadFile(local + "/a.png") == Bytes(70000, 21));
    EXPECT_EQ(parse(p.StdoutLines().back()).bytesCompleted, 70000);
}

// The last line says what the folder holds of the listing, and which frames the farm never
// produced.
TEST_F(GraberCli, TheLastLineReportsWhatArrivedAndTheMissingFrames) {
    // Frame 3 is left out. The four frames have 1000 bytes each and the scene file 300, which
    // makes 4300 in the listing.
    for (const int frame : {1, 2, 4, 5})
        farm.AddFile("render", "Images/frame_000" + std::to_string(frame) + ".png",
                     Bytes(1000, static_cast<unsigned>(frame)));
    farm.AddFile("render", "scene.blend", Bytes(300, 9));
    farm.FailFile("render", "scene.blend", 404);
    const RunResult r = graber(withServer({local, "render"}));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(parse(lines.back()).filesCompleted, 4);
    // The scene file fails, so 4 of 5 files and 4000 of 4300 bytes are verified. It is not under
    // FailedCheck, because a 404 is not a hash mismatch. The sequence runs from 1 to 5 with 4
    // frames, so one is missing: number 3.
    EXPECT_EQ(reportOf(lines.back()),
              R"({"Folder":"render","Files":5,"FilesVerified":4,"Bytes":4300,"BytesVerified":4000,)"
              R"("FailedCheck":[],"Sequences":[{"Name":"Images/frame_####.png","First":1,)"
              R"("Last":5,"Frames":4,"MissingFrames":1,"Missing":"3"}]})");
    // Only the last line carries it.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(reportOf(lines[i]), "") << lines[i];
}

TEST_F(GraberCli, OneFailingFileOfThree) {
    farm.AddFile("render", "a.png", Bytes(100, 14));
    farm.AddFile("render", "b.png", Bytes(200, 15));
    farm.AddFile("render", "c.png", Bytes(300, 16));
    farm.FailFile("render", "b.png", 404);
    const RunResult r = graber(withServer({local, "render"}));
    // One failed file does not make the run fail, since the others arrived. The failure shows in
    // the counts and on standard error.
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 1u);
    const Progress last = parse(lines.back());
    EXPECT_EQ(last.filesExpected, 3);
    EXPECT_EQ(last.filesCompleted, 2);
    // The failed file stays in the expected total: 100 + 200 + 300 = 600.
    EXPECT_EQ(last.bytesExpected, 600);
    EXPECT_NE(r.err.find("/render/b.png: server returned 404 Not Found"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(local + "/b.png"));
    EXPECT_EQ(ReadFile(local + "/c.png"), Bytes(300, 16));
}

TEST_F(GraberCli, AllFilesFailing) {
    farm.AddFile("render", "a.png", Bytes(100, 17));
    farm.AddFile("render", "b.png", Bytes(200, 18));
    farm.FailFile("render", "a.png", 500);
    farm.FailFile("render", "b.png", 403);
    const RunResult r = graber(withServer({local, "render"}));
    // Nothing arrived, so the folder is a fatal error, unlike the case with one failure among
    // three.
    EXPECT_EQ(r.status, 1);
    // At most the batch's first line; never a final one.
    EXPECT_LE(Lines(r.out).size(), 1u) << r.out;
    // The errors of both files are joined into one message with line breaks in it, so the raw text
    // is searched.
    EXPECT_NE(r.err.find("2 errors occurred:\n\t* "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("server returned 500 Internal Server Error"), std::string::npos);
    EXPECT_NE(r.err.find("server returned 403 Forbidden"), std::string::npos);
}

// Three runs against a server that demands a header: without one, with it from the environment,
// and with both sources set to different values.
TEST_F(GraberCli, AuthorizationFromOptionOrEnvironment) {
    farm.AddFile("render", "a.png", Bytes(100, 19));
    farm.RequireAuthorization("Bearer secret");

    const RunResult none = graber(withServer({local, "render"}));
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(logMessages(none.err),
              std::vector<std::string>{"could not get remote inode: unexpected HTTP status: 401"});

    const RunResult env =
        graber(withServer({local, "render"}), {{"TARVOSYNC_AUTHORIZATION", "Bearer secret"}});
    EXPECT_EQ(env.status, 0) << env.err;
    EXPECT_TRUE(fs::exists(local + "/a.png"));
    // The server has also recorded the first run, which sent no header, so empty entries are
    // passed over.
    for (const std::string& a : farm.Authorizations()) {
        if (!a.empty()) {
            EXPECT_EQ(a, "Bearer secret");
        }
    }

    // The option wins over the environment.
    const RunResult both = graber(withServer({"-authorization=Bearer wrong", local, "render"}),
                                  {{"TARVOSYNC_AUTHORIZATION", "Bearer secret"}});
    EXPECT_EQ(both.status, 1);
    // The last request carries the option's value. The listing is refused, so the file already
    // fetched by the run before does not matter.
    EXPECT_EQ(farm.Authorizations().back(), "Bearer wrong");
}

// The end of the input means that no more lines will be asked for; the transfer has to finish all
// the same and write its closing line.
TEST_F(GraberCli, ClosedStdinDoesNotStopTheRun) {
    farm.AddFile("render", "a.png", Bytes(70000, 20));
    const RunResult r = graber(withServer({local, "render"}));  // stdin closed at once
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parse(Lines(r.out).back()).filesCompleted, 1);
}

}  // namespace
