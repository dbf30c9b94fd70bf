// The shipped executable as a compositor watching the folder meets it: killed at any moment, a
// frame's name holds nothing, its previous complete version, or the new checked one; a program
// that reads the names while frames arrive never finds anything else; and (Windows) a frame held
// open by a reader is landed by the next run. Built for Linux and for Windows.
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "localfs/wide_windows.h"
#endif
#include "support/stub_farm.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kExe = TARVO_GRABER_EXE;

class Landing : public testing::Test {
  protected:
    Landing() {
        // On disk: an old version of a frame that the farm has re-rendered, and a partial
        // frame that an earlier version of the downloader left under the frame's own name;
        // the farm has new frames besides.
        for (int i = 1; i <= 8; ++i) {
            const std::string name = "beauty.000" + std::to_string(i) + ".exr";
            files[name] = Bytes((1 + i % 3) * 700000, static_cast<unsigned>(i));
            farm.AddFile("render", "Images/" + name, files[name]);
        }
        old["beauty.0001.exr"] = Bytes(files["beauty.0001.exr"].size(), 101);
        old["beauty.0002.exr"] = files["beauty.0002.exr"].substr(0, 300000);
        for (const auto& [name, content] : old)
            WriteFile(folder / name, content);
    }

    Subprocess::Options run() const {
        return {{kExe, "-download-url=" + farm.DownloadURL(), local, "render"},
                {{"TARVOSYNC_AUTHORIZATION", std::nullopt}},
                ""};
    }

    // What a frame's name may hold: nothing, its old version, or the new one. Anything else is
    // returned as a failure text.
    std::string judge(const std::string& name) const {
        // A name that cannot be opened at that moment (Windows refuses an open while the name
        // is being replaced) shows the reader nothing wrong.
        std::ifstream in(folder / name, std::ios::binary);
        if (!in.is_open())
            return "";
        const std::string mine(std::istreambuf_iterator<char>(in), {});
        if (mine == files.at(name))
            return "";
        if (old.count(name) && mine == old.at(name))
            return "";
        return name + " holds " + std::to_string(mine.size()) + " bytes of neither version";
    }

    TempDir tmp;
    const std::string local = tmp / "out";
    const fs::path folder = fs::path(local) / "Images";
    StubFarm farm;
    std::map<std::string, std::string> files;  // the listing: name -> content
    std::map<std::string, std::string> old;    // what was there before
};

// Killed again and again at points through the runs, each run picking up what the one before
// left; a reader polls the names all along.
TEST_F(Landing, AKilledRunNeverLeavesAFrameNameHoldingAnythingButAWholeVersion) {
    std::atomic<bool> reading{true};
    std::vector<std::string> seen;
    std::thread reader([&] {
        while (reading) {
            for (const auto& [name, content] : files) {
                if (std::string failure = judge(name); !failure.empty())
                    seen.push_back(failure);
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    for (const auto delay : {0ms, 5ms, 15ms, 30ms, 60ms, 100ms, 150ms}) {
        Subprocess p(run());
        // The points are counted from the batch's first line, when the transfers begin (wine
        // does not survive a kill while it is still loading the program).
        p.WaitForLines(1, 30s);
        std::this_thread::sleep_for(delay);
        p.Kill(9);
        p.Wait();
        for (const auto& [name, content] : files)
            EXPECT_EQ(judge(name), "") << "after a kill at " << delay.count() << " ms";
    }
    // (On Windows the reader's own opens would make the last landings wait for another run.)
    reading = false;
    reader.join();
    EXPECT_EQ(seen, std::vector<std::string>{});
    const RunResult last = RunToEnd(run(), 120s);
    ASSERT_EQ(last.status, 0) << last.err;
    for (const auto& [name, content] : files)
        EXPECT_TRUE(ReadFile(folder / name) == content) << name;
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_FALSE(entry.path().extension() == ".tarvopart") << entry.path();
}

#ifdef _WIN32
// A reader that holds the old frame open without letting it be deleted (as image viewers do):
// the checked frame waits under its temporary name, the run says why, and the next one lands it.
TEST_F(Landing, AFrameHeldOpenByAReaderIsLandedByTheNextRun) {
    const fs::path held = folder / "beauty.0001.exr";
    HANDLE h = CreateFileW(held.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    const RunResult first = RunToEnd(run(), 120s);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("is in use by another program: the checked file waits as "
                             ".beauty.0001.exr.tarvopart for the next run"),
              std::string::npos)
        << first.err;
    EXPECT_TRUE(ReadFile(held) == old["beauty.0001.exr"]);
    EXPECT_TRUE(ReadFile(folder / ".beauty.0001.exr.tarvopart") == files["beauty.0001.exr"]);
    CloseHandle(h);

    const std::size_t before = farm.Requests().size();
    const RunResult second = RunToEnd(run(), 120s);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(ReadFile(held) == files["beauty.0001.exr"]);
    EXPECT_FALSE(fs::exists(folder / ".beauty.0001.exr.tarvopart"));
    // Checked and landed from the disk: only the listing was asked for.
    const std::vector<std::string> requests = farm.Requests();
    EXPECT_EQ(
        std::vector<std::string>(requests.begin() + static_cast<long>(before), requests.end()),
        std::vector<std::string>{"GET /go/hash/render.json"});
}
#endif

}  // namespace
