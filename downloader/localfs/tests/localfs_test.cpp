/*
 * Runs the local-folder operations against real files in a temporary folder and checks their
 * effect from outside. Each test owns a Scratch, whose write() and read() use the standard
 * library, while put() and readAll() go through the code under test, so a mistake in one route is
 * not hidden by the same mistake in the other. An errors::Error is true when it holds a failure,
 * so EXPECT_TRUE on a result means that the operation must be refused. The tests with links and
 * FIFOs are built only outside Windows.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "localfs/localfs.h"

namespace {

namespace fs = std::filesystem;
using localfs::Dir;
using localfs::Kind;

// Going through char8_t makes the path read the bytes as UTF-8; from a plain std::string, Windows
// would use the active code page and spoil names such as "caf\xc3\xa9".
fs::path u8(const std::string& s) {
    return fs::path(std::u8string(s.begin(), s.end()));
}

std::string text(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// A scratch folder, removed at the end of the test.
struct Scratch {
    Scratch() {
        // A random 64-bit suffix keeps test processes that run at once out of each other's
        // folders.
        std::mt19937_64 rng(std::random_device{}());
        path = fs::temp_directory_path() / ("tarvo-localfs-" + std::to_string(rng()));
        fs::create_directories(path);
    }
    ~Scratch() {
        // The overload with an error code does not throw on a failed removal, which would end the
        // program from a destructor. Links inside are removed without touching their targets.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string str() const { return text(path); }
    void write(const std::string& rel, const std::string& content) const {
        // Here rel must start with "/", which is cut off: joined as it stands, "/f" would count as
        // absolute and replace the scratch path. An empty rel would make substr(1) throw.
        fs::create_directories((path / u8(rel.substr(1))).parent_path());
        std::ofstream(path / u8(rel.substr(1)), std::ios::binary) << content;
    }
    std::string read(const std::string& rel) const {
        // A file that cannot be opened reads as an empty string, not as a failure.
        std::ifstream in(path / u8(rel.substr(1)), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path path;
};

std::string readAll(const localfs::File& f) {
    auto [size, err] = f.Size();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function gives
    // back a string.
    EXPECT_FALSE(err) << err.Text();
    std::string out(static_cast<std::size_t>(size), '\0');
    auto [n, readErr] = f.ReadAt(reinterpret_cast<std::uint8_t*>(out.data()), out.size(), 0);
    EXPECT_FALSE(readErr) << readErr.Text();
    out.resize(n);
    return out;
}

// Writes content to root + rel through Resolve, as a transfer does.
void put(const std::string& root, const std::string& rel, const std::string& content,
         bool append = false) {
    // An ASSERT that fails here leaves put() alone; the calling test goes on and fails at its own
    // checks.
    auto [place, err] = localfs::Resolve(root, rel, true);
    ASSERT_FALSE(err) << err.Text();
    auto [file, openErr] = place.Parent.OpenWrite(place.Name, append);
    ASSERT_FALSE(openErr) << openErr.Text();
    ASSERT_FALSE(file.Write(content.data(), content.size()));
    // Closed explicitly so that a failure shows, and before the caller reads the file back.
    ASSERT_FALSE(file.Close());
}

TEST(Localfs, NamesAndLongPathsRoundTrip) {
    Scratch s;
    // Each name stays below the usual limit of 255 bytes while the whole rel comes to 3 * 121 + 4
    // = 367, so it is the path length that is tried.
    const std::string longName(120, 'x');
    const struct {
        std::string rel;
    } cases[] = {
        {"/caf\xc3\xa9 \xe2\x80\x94 take 2/frame 0001.png"},
        {"/a b/c;d/\xc3\xa9 (1).png"},
        // Past 260 characters below the scratch folder alone.
        {"/" + longName + "/" + longName + "/" + longName + ".exr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        put(s.str(), c.rel, "content of " + c.rel);
        EXPECT_EQ(s.read(c.rel), "content of " + c.rel);
        auto [place, err] = localfs::Resolve(s.str(), c.rel, false);
        ASSERT_FALSE(err) << err.Text();
        auto [st, statErr] = place.Parent.Stat(place.Name);
        ASSERT_FALSE(statErr);
        EXPECT_EQ(st.Type, Kind::File);
        // The 11 is the length of "content of ": the long case has 367 + 11 = 378 bytes. Size
        // counts bytes, as does rel.size(), so the accented names fit too.
        EXPECT_EQ(st.Size, static_cast<std::int64_t>(c.rel.size() + 11));
        auto [file, openErr] = place.Parent.OpenRead(place.Name);
        ASSERT_FALSE(openErr) << openErr.Text();
        EXPECT_EQ(readAll(file), "content of " + c.rel);
    }
}

TEST(Localfs, WriteTruncatesOrAppends) {
    Scratch s;
    put(s.str(), "/f", "0123456789");
    put(s.str(), "/f", "abc", true);
    EXPECT_EQ(s.read("/f"), "0123456789abc");
    // Shorter than what is there on purpose: without truncation the file would read
    // "xy23456789abc".
    put(s.str(), "/f", "xy");
    EXPECT_EQ(s.read("/f"), "xy");
}

TEST(Localfs, AbsenceIsToldApartFromFailures) {
    Scratch s;
    s.write("/plain", "x");
    auto [root, err] = Dir::Open(s.str());
    ASSERT_FALSE(err) << err.Text();
    auto [st, statErr] = root.Stat("absent");
    EXPECT_FALSE(statErr);
    EXPECT_EQ(st.Type, Kind::Absent);

    auto [place, resolveErr] = localfs::Resolve(s.str(), "/no/such/f", false);
    ASSERT_TRUE(resolveErr);
    EXPECT_TRUE(errors::IsNotExist(resolveErr)) << resolveErr.Text();

    // A file where a folder belongs is a failure, not an absence.
    auto [place2, fileErr] = localfs::Resolve(s.str(), "/plain/f", true);
    ASSERT_TRUE(fileErr);
    EXPECT_FALSE(errors::IsNotExist(fileErr)) << fileErr.Text();
    // Even with createFolders on, the file in the way must not be replaced or emptied.
    EXPECT_EQ(s.read("/plain"), "x");

    auto [dirStat, dirErr] = root.Stat("plain");
    EXPECT_EQ(dirStat.Type, Kind::File);
    auto [opened, openErr] = Dir::Open(s.str() + "/absent");
    EXPECT_TRUE(errors::IsNotExist(openErr)) << openErr.Text();
}

TEST(Localfs, RemoveAndTimes) {
    Scratch s;
    s.write("/f", "x");
    fs::create_directories(s.path / "d");
    auto [root, err] = Dir::Open(s.str());
    ASSERT_FALSE(err);
    ASSERT_FALSE(root.SetTimes("f", 1000000000)) << "set times";
    const auto mtime = fs::last_write_time(s.path / "f");
    // The file clock's epoch differs between platforms, so the time is converted to the system
    // clock before it is compared with Unix seconds.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(mtime).time_since_epoch());
    EXPECT_EQ(seconds.count(), 1000000000);

    EXPECT_TRUE(root.Remove("d"));  // a folder is never removed
    EXPECT_TRUE(fs::exists(s.path / "d"));
    EXPECT_FALSE(root.Remove("f"));
    EXPECT_FALSE(fs::exists(s.path / "f"));
    // The name is gone by now, and removing an absent name is a failure.
    EXPECT_TRUE(root.Remove("f"));
}

#ifndef _WIN32
// Where a link stands below the folder, every operation refuses it and its target stays as it
// was; the folder itself may be a link.
TEST(Localfs, LinksBelowTheFolderAreNeverFollowed) {
    Scratch s;
    s.write("/outside/target.png", "precious");
    s.write("/outside/dir/keep", "precious");
    fs::create_directories(s.path / "root");
    // Both links point out of root to files that hold "precious", so following either one would
    // show in those files. The third link leads to root itself and is the one that may be
    // followed.
    fs::create_symlink(s.path / "outside/target.png", s.path / "root/file.png");
    fs::create_symlink(s.path / "outside/dir", s.path / "root/dir");
    fs::create_symlink(s.path / "root", s.path / "rootlink");

    auto [root, err] = Dir::Open(s.str() + "/rootlink");  // the folder itself: followed
    ASSERT_FALSE(err) << err.Text();
    auto [st, statErr] = root.Stat("file.png");
    EXPECT_FALSE(statErr);
    EXPECT_EQ(st.Type, Kind::Symlink);

    auto expectLink = [](const errors::Error& e) {
        ASSERT_TRUE(e);
        EXPECT_TRUE(e.Is(localfs::ErrSymlink)) << e.Text();
    };
    expectLink(root.OpenRead("file.png").second);
    expectLink(root.OpenWrite("file.png", false).second);
    expectLink(root.OpenWrite("file.png", true).second);
    expectLink(root.Sub("dir").second);
    // The link must be refused with create too, not taken for a missing folder.
    expectLink(root.Sub("dir", true).second);
    // Here the link stands in the middle of the path: "keep" is a regular file, but it is reached
    // only through "dir".
    expectLink(localfs::Resolve(s.str() + "/rootlink", "/dir/keep", true).second);
    // Not a refusal: the link's own times are set, and the target's time is checked below.
    EXPECT_FALSE(root.SetTimes("file.png", 1000));
    EXPECT_EQ(s.read("/outside/target.png"), "precious");
    EXPECT_EQ(s.read("/outside/dir/keep"), "precious");
    const auto targetTime = std::chrono::file_clock::to_sys(
        fs::last_write_time(s.path / "outside/target.png"));  // the link got the time
    EXPECT_NE(
        std::chrono::duration_cast<std::chrono::seconds>(targetTime.time_since_epoch()).count(),
        1000);

    // Removing a link removes the link alone.
    EXPECT_FALSE(root.Remove("file.png"));
    EXPECT_FALSE(fs::is_symlink(s.path / "root/file.png"));
    EXPECT_EQ(s.read("/outside/target.png"), "precious");
}

TEST(Localfs, OnlyRegularFilesAreWritten) {
    Scratch s;
    ASSERT_EQ(::mkfifo(text(s.path / "pipe").c_str(), 0600), 0);
    fs::create_directories(s.path / "d");
    auto [root, err] = Dir::Open(s.str());
    ASSERT_FALSE(err);
    // Neither blocks on a FIFO without a reader, nor writes to a folder.
    EXPECT_TRUE(root.OpenWrite("pipe", false).second);
    // The pipe has no reader, so a blocking open would hang the test instead of failing it.
    EXPECT_TRUE(root.OpenWrite("d", false).second);
    auto [st, statErr] = root.Stat("pipe");
    EXPECT_EQ(st.Type, Kind::Other);
}
#endif

}  // namespace
