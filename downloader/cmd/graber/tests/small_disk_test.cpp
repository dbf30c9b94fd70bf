// The shipped executable on a disk of its own that is too small, or that another program fills
// while frames arrive: a tmpfs of a fixed size mounted in a mount namespace of the test's own
// (root), which the downloader it starts shares and nothing else on the machine sees.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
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
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kExe = TARVO_GRABER_EXE;
constexpr int kNotEnoughSpace = 3;
constexpr std::size_t kMiB = 1 << 20;

class SmallDisk : public testing::Test {
  protected:
    void SetUp() override {
        if (::unshare(CLONE_NEWNS) != 0)
            GTEST_SKIP() << "cannot make a mount namespace: " << std::strerror(errno);
        // Mounts made here stay in this namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "cannot make the mounts private: " << std::strerror(errno);
        fs::create_directories(disk);
        if (::mount("tarvo-small", disk.c_str(), "tmpfs", 0, "size=64m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        m_mounted = true;
    }
    void TearDown() override {
        if (m_mounted)
            ::umount2(disk.c_str(), MNT_DETACH);
    }

    RunResult graber() {
        return RunToEnd({{kExe, "-download-url=" + farm.DownloadURL(), local, "render"},
                         {{"TARVOSYNC_AUTHORIZATION", std::nullopt}},
                         ""},
                        120s);
    }

    // Writes into the disk until it is full.
    void fill() {
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const std::string block(64 * 1024, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }

    // Every file below local: under its own name only whole and right, under its temporary
    // name a prefix of the right bytes.
    void expectNothingPartialUnderAFinalName(const std::map<std::string, std::string>& files) {
        for (const auto& entry : fs::recursive_directory_iterator(local)) {
            if (!entry.is_regular_file())
                continue;
            const std::string name = entry.path().filename().string();
            const bool part = name.starts_with(".") && name.ends_with(".tarvopart");
            const std::string listed = part ? name.substr(1, name.size() - 11) : name;
            ASSERT_TRUE(files.count(listed)) << name;
            const std::string mine = ReadFile(entry.path());
            const std::string& right = files.at(listed);
            if (part) {
                EXPECT_LE(mine.size(), right.size()) << name;
                EXPECT_TRUE(right.compare(0, mine.size(), mine) == 0) << name;
            } else {
                EXPECT_TRUE(mine == right) << name << " is not the listed file";
            }
        }
    }

    TempDir tmp;
    const fs::path disk = tmp.path() / "disk";
    const std::string local = (disk / "4821_forest").string();
    const fs::path filler = disk / "filler";
    StubFarm farm;

  private:
    bool m_mounted = false;
};

TEST_F(SmallDisk, AProjectLargerThanTheFreeSpaceStartsNothing) {
    farm.AddFile("render", "big_0001.exr", Bytes(30 * kMiB, 1));
    farm.AddFile("render", "big_0002.exr", Bytes(30 * kMiB, 2));
    const RunResult r = graber();
    EXPECT_EQ(r.status, kNotEnoughSpace) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("not enough space on " + local +
                                                    ": 60\\.0 MiB to download, 6[34]\\.\\d MiB "
                                                    "free\n")))
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(farm.Requests(), std::vector<std::string>{"GET /go/hash/render.json"});
    EXPECT_TRUE(!fs::exists(local) || fs::is_empty(local));
}

// Another program fills the disk while the frames arrive: the run ends as if the disk had been
// too small, keeps what it began under the temporary names, and once the space is back the next
// run resumes them and completes.
TEST_F(SmallDisk, ADiskFilledDuringTheTransferEndsTheRunAndTheNextCompletes) {
    std::map<std::string, std::string> files;
    for (int i = 1; i <= 3; ++i) {
        const std::string name = "frame_000" + std::to_string(i) + ".exr";
        files[name] = Bytes(12 * kMiB, static_cast<unsigned>(i));
        farm.AddFile("render", name, files[name]);
    }
    farm.HoldBodies(2 * kMiB);
    {
        Subprocess run({{kExe, "-download-url=" + farm.DownloadURL(), local, "render"}, {}, ""});
        const fs::path part = fs::path(local) / ".frame_0001.exr.tarvopart";
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            std::error_code ec;
            if (fs::file_size(part, ec) >= 2 * kMiB && !ec)
                break;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << run.Stderr();
            ASSERT_FALSE(run.TryWait()) << run.Stderr();
            std::this_thread::sleep_for(20ms);
        }
        fill();
        farm.Release();
        EXPECT_EQ(run.Wait(), kNotEnoughSpace) << run.Stderr();
        EXPECT_TRUE(std::regex_search(
            run.Stderr(), std::regex("not enough space on " + local +
                                     ": [0-9.]+ MiB to download, [0-9.]+ K?i?B free\n")))
            << run.Stderr();
    }
    expectNothingPartialUnderAFinalName(files);
    EXPECT_TRUE(fs::exists(fs::path(local) / ".frame_0001.exr.tarvopart"));

    fs::remove(filler);
    const std::size_t before = farm.Ranges().size();
    const RunResult r = graber();
    ASSERT_EQ(r.status, 0) << r.err;
    expectNothingPartialUnderAFinalName(files);
    for (const auto& [name, content] : files)
        EXPECT_TRUE(fs::exists(fs::path(local) / name)) << name;
    const std::vector<std::string> ranges = farm.Ranges();
    const bool resumed = std::any_of(ranges.begin() + static_cast<long>(before), ranges.end(),
                                     [](const std::string& range) { return !range.empty(); });
    EXPECT_TRUE(resumed) << "the temporary files were not resumed";
}

}  // namespace
