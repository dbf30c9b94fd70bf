/*
 * Checks how a listing tree is compared with a local folder, and how single entries turn into
 * paths and are verified afterwards. The MissingFrom tests build a tree in memory, lay out real
 * files in a scratch folder, run the comparison, then look at three things: the returned list, the
 * gathered error and what is left on disk. Entries, returned or built by hand, are also put
 * through LocalPath, RemotePath, HashEqual and HashEqualSize. A counting wrapper around the real
 * hasher tells a decision made by size alone from one that had to read content. Sockets, /proc and
 * exact system error texts tie the tests to Linux.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "filesystem/inode.h"
#include "filesystem/native_path.h"
#include "sparsehash/sparsehash.h"
#include "temp_dir.h"
#include "tree_builders.h"
#include "undeletable.h"

namespace {

using filesystem::Bytes;
using filesystem::HashFunc;
using filesystem::Inode;
using filesystem::Missing;
using fstest::dir;
using fstest::file;
using fstest::TempDir;
using fstest::Undeletable;

// Fills in the two path parts only. Size, Hash and Hasher keep their defaults, so a test that goes
// on to HashEqual or HashEqualSize sets what it needs first.
Missing at(const std::string& base, const std::string& path) {
    Missing m;
    m.Base = base;
    m.path = path;
    return m;
}

// Digests the whole content in one go, whereas files on disk go through DefaultHasher().SumFile.
// The cases that expect a match rely on both giving the same digest for the short contents used
// here.
Bytes hashOf(const std::string& content) {
    auto d = sparsehash::NewMurmur3();
    d->Write(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    return d->Sum();
}

// The run's hasher, as the downloader builds it.
HashFunc realHasher() {
    // The closure owns its hasher, so the returned function depends on nothing local to this call
    // and can be carried along by the entries.
    return [h = sparsehash::DefaultHasher()](const localfs::File& f, std::int64_t size) {
        return h.SumFile(f, size);
    };
}

// The run's hasher, counting its calls.
struct CountingHasher {
    std::atomic<int> calls = 0;  // files are hashed on several threads
    HashFunc func() {
        // The function points back to this object, so the CountingHasher must outlive each entry
        // that carries it. In the tests it is declared before the result list and therefore
        // destroyed after it.
        return [this](const localfs::File& f, std::int64_t size) {
            // Counted before hashing, so an attempt that fails is counted too.
            ++calls;
            return sparsehash::DefaultHasher().SumFile(f, size);
        };
    }
};

// Escaping goes byte by byte with upper-case hex digits: the two UTF-8 bytes c3 a9 become %C3%A9.
// A "%" already in a name becomes %25, so names are taken as raw and not as escaped text. The row
// with the zero byte passes its length, 5, because a plain literal would end at that byte.
TEST(RemotePath, EscapesAllButTheKeptBytes) {
    const struct {
        std::string path, want;
    } cases[] = {
        {"/a b/c;d/\xc3\xa9 (1).png", "/a%20b/c%3Bd/%C3%A9%20%281%29.png"},
        {"/AZaz09-_.~$&+:=@/", "/AZaz09-_.~$&+:=@/"},
        {"/;,?#%", "/%3B%2C%3F%23%25"},
        {"/\"<>\\^`{|}!'*[]", "/%22%3C%3E%5C%5E%60%7B%7C%7D%21%27%2A%5B%5D"},
        {std::string("/\x00\x01\x7f\xff", 5), "/%00%01%7F%FF"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(at("", c.path).RemotePath(), c.want) << c.path;
}

// The local path is Base and path joined as they are, with no escaping, unlike RemotePath.
TEST(LocalPath, BaseThenPathWithNativeSeparators) {
    EXPECT_EQ(at("/out", "/a b/c;d/\xc3\xa9 (1).png").LocalPath(), "/out/a b/c;d/\xc3\xa9 (1).png");
    EXPECT_EQ(at("/out/", "/a").LocalPath(), "/out//a");  // nothing inserted or removed
    // An empty path means that Base names the file itself, as when the compared node is a single
    // file.
    EXPECT_EQ(at("/out/file.bin", "").LocalPath(), "/out/file.bin");
    EXPECT_EQ(at("rel", "/x").LocalPath(), "rel/x");
#ifndef _WIN32
    // Never a backslash in a file name here: an odd Base keeps its own bytes.
    EXPECT_EQ(at("C:\\out", "/a").LocalPath(), "C:\\out/a");
#endif
    // What Windows gets: every "/" becomes a backslash.
    std::string windows = "C:\\out/a b/c;d/\xc3\xa9 (1).png";
    // Called directly with a backslash so that the Windows result can be checked on other systems
    // as well, where LocalPath leaves "/" alone.
    filesystem::toSeparator(windows, '\\');
    EXPECT_EQ(windows, "C:\\out\\a b\\c;d\\\xc3\xa9 (1).png");
}

// One comparison case: the local state, the listing entry, and what must come of it.
struct Outcome {
    const char* name;
    // No value and an empty string are different cases: an empty file exists, counts as a shorter
    // one and must be kept.
    std::optional<std::string> local;  // content of /dir/f, or none
    std::int64_t listedSize;
    bool listedHash;  // hash of "0123456789" when set, else no hash
    bool removeMismatch;
    bool wantListed;
    bool wantKept;  // local file still there afterwards (when there was one)
    // 0 where absence or size already settles the case, 1 where the sizes are equal and the
    // content has to decide.
    int wantHashCalls;
};

// The rows follow the order of the decision. An absent file is listed; a shorter one is listed and
// kept, so that it can be resumed; a longer one is listed and removed if removal is on; only equal
// sizes lead to hashing. With 10 bytes listed, a local file of 11 goes without a hash call, while
// one of 10 costs exactly one. An entry listed without a hash counts as a mismatch even when the
// sizes agree.
TEST(MissingFrom, ComparisonOutcomes) {
    const std::string same = "0123456789";
    const Outcome cases[] = {
        {"absent", std::nullopt, 10, true, true, true, false, 0},
        {"shorter by 10", "", 10, true, true, true, true, 0},
        {"shorter", "01234", 10, true, true, true, true, 0},
        {"longer, removal", same + "x", 10, true, true, true, false, 0},
        {"longer, no removal", same + "x", 10, true, false, true, true, 0},
        {"other hash, removal", "9876543210", 10, true, true, true, false, 1},
        {"other hash, no removal", "9876543210", 10, true, false, true, true, 1},
        {"identical", same, 10, true, true, false, true, 1},
        {"identical, no removal", same, 10, true, false, false, true, 1},
        {"no hash listed, removal", same, 10, false, true, true, false, 1},
        {"no hash listed, no removal", same, 10, false, false, true, true, 1},
    };
    for (const Outcome& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, so that a file kept or removed in one cannot affect the next.
        TempDir tmp;
        if (c.local)
            tmp.write("/dir/f", *c.local);
        const Inode root =
            dir({{"dir", dir({{"f", file(c.listedSize, c.listedHash ? hashOf(same) : Bytes{})}})}});
        CountingHasher hasher;
        auto [missing, err] = root.MissingFrom(tmp.path(), hasher.func(), c.removeMismatch);
        EXPECT_FALSE(err) << err.Text();
        EXPECT_EQ(hasher.calls, c.wantHashCalls);
        if (c.wantListed) {
            ASSERT_EQ(missing.size(), 1u);
            EXPECT_EQ(missing[0].path, "/dir/f");
            EXPECT_EQ(missing[0].Base, tmp.path());
            EXPECT_EQ(missing[0].Size, c.listedSize);
            EXPECT_EQ(missing[0].LocalPath(), tmp.path() + "/dir/f");
            // The entry carries the hash function along, because HashEqual needs it when the file
            // is checked again later.
            EXPECT_TRUE(missing[0].Hasher);
        } else {
            EXPECT_TRUE(missing.empty());
        }
        // The row without a local file has nothing to keep, so its wantKept is not looked at.
        if (c.local) {
            EXPECT_EQ(tmp.exists("/dir/f"), c.wantKept);
            if (c.wantKept) {
                // Being there is not enough: a partial file is only worth resuming if its bytes
                // are untouched.
                EXPECT_EQ(tmp.read("/dir/f"), *c.local);
            }
        }
    }
}

TEST(MissingFrom, AbsentFoldersOnThePathAreNotErrors) {
    TempDir tmp;
    const Inode root = dir({{"nofolder", dir({{"f", file(1)}})}});
    // The trailing "/" is deliberate. Base is kept as given, so the local path below has a double
    // slash, which POSIX reads as one.
    auto [missing, err] = root.MissingFrom(tmp.path() + "/", realHasher(), true);
    EXPECT_FALSE(err) << err.Text();
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].path, "/nofolder/f");
    EXPECT_EQ(missing[0].LocalPath(), tmp.path() + "//nofolder/f");
}

// Only "does not exist" counts as plain absence. A file standing where a folder is needed gives a
// different error, which is reported, while the listed file below it still counts as missing.
TEST(MissingFrom, AFileInThePlaceOfAFolderIsAnError) {
    TempDir tmp;
    tmp.write("/plain", "x");
    const Inode root = dir({{"plain", dir({{"g", file(1)}})}});
    auto [missing, err] = root.MissingFrom(tmp.path(), realHasher(), true);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].path, "/plain/g");
    ASSERT_TRUE(err);
    ASSERT_EQ(err.Members().size(), 1u);
    EXPECT_EQ(err.Members()[0].Text(), "open " + tmp.path() + "/plain: Not a directory");
    EXPECT_FALSE(errors::IsNotExist(err.Members()[0]));
}

TEST(MissingFrom, UnreadableStatusIsListedWithItsError) {
    TempDir tmp;
    // Neither permission bits (the tests may run as root) nor luck: a name the system refuses.
    const std::string tooLong(300, 'n');
    // 300 bytes is above the usual Linux limit of 255 for one name, so opening the folder fails
    // with something other than "not found". Both files below it stay listed, and the walk goes on
    // to "ok".
    const Inode root = dir({{tooLong, dir({{"f", file(1)}, {"g", file(1)}})}, {"ok", file(0)}});
    auto [missing, err] = root.MissingFrom(tmp.path(), realHasher(), true);
    ASSERT_EQ(missing.size(), 3u);
    EXPECT_EQ(missing[0].path, "/" + tooLong + "/f");
    EXPECT_EQ(missing[1].path, "/" + tooLong + "/g");
    EXPECT_EQ(missing[2].path, "/ok");
    ASSERT_TRUE(err);
    ASSERT_EQ(err.Members().size(), 1u);  // once for the folder
    EXPECT_EQ(err.Members()[0].Text(),
              "open " + tmp.path() + "/" + tooLong + ": File name too long");
    EXPECT_FALSE(errors::IsNotExist(err.Members()[0]));
}

// A local file of the listed size that cannot be opened: on Windows a file another
// program holds locked; here a socket, which open() refuses even to root.
TEST(MissingFrom, LockedFileIsNeitherListedNorRemoved) {
    TempDir tmp;
    const std::string sock = tmp.path() + "/locked.exr";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less, so that at least one zero byte of the cleared address remains after the
    // copied path and ends it.
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::copy(sock.begin(), sock.end(), addr.sun_path);
    // Binding is what creates the socket file that the comparison will find.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    // Listed with size 0, the size a socket file reports, so that the comparison gets past the
    // size check and fails when it opens the file for hashing. With another size it would be
    // decided without an open.
    const Inode root = dir({{"locked.exr", file(0, hashOf("anything"))}});
    auto [missing, err] = root.MissingFrom(tmp.path(), realHasher(), true);
    ::close(fd);
    // A file that could not be read is not known to differ, so it is left out of the list and
    // shows up only in the error.
    EXPECT_TRUE(missing.empty());
    EXPECT_TRUE(tmp.exists("/locked.exr"));
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "1 error occurred:\n\t* cannot compute checksum /locked.exr: open " +
                              sock + ": No such device or address\n\n");
}

// The file stays listed, carrying why it could not be removed: its transfer fails with that.
TEST(MissingFrom, FailedRemovalIsListedWithItsError) {
    TempDir tmp;
    tmp.write("/locked/frame.exr", "old content");
    // Declared after tmp and so destroyed before it: the folder becomes writable again in time for
    // TempDir to delete it. It also has to exist before MissingFrom starts its threads, which take
    // over this thread's capabilities.
    const Undeletable locked(tmp.path() + "/locked");
    if (!locked.Ok())
        GTEST_SKIP() << "this file system cannot refuse a removal";
    // The local file has 11 bytes against 3 listed, so its removal is due by size alone.
    const Inode root =
        dir({{"locked", dir({{"frame.exr", file(3, hashOf("new"))}})}, {"next", file(1)}});
    auto [missing, err] = root.MissingFrom(tmp.path(), realHasher(), true);
    // A failed removal belongs to one entry and is stored in that entry's Err; the overall error
    // stays empty.
    EXPECT_FALSE(err) << err.Text();
    ASSERT_EQ(missing.size(), 2u);  // the comparison went on
    EXPECT_EQ(missing[0].path, "/locked/frame.exr");
    ASSERT_TRUE(missing[0].Err);
    // Only the start is compared, since the reason at the end depends on how Undeletable made the
    // folder refuse.
    EXPECT_TRUE(missing[0].Err.Text().starts_with("cannot remove mismatch: remove " + tmp.path() +
                                                  "/locked/frame.exr: "))
        << missing[0].Err.Text();
    EXPECT_FALSE(missing[1].Err);
    EXPECT_EQ(tmp.read("/locked/frame.exr"), "old content");
}

// A folder where the listing names a file is neither hashed nor removed (not even when empty, nor
// when it has the listed size): the file is listed, and its transfer reports the folder.
TEST(MissingFrom, AFolderWhereAFileIsListedIsLeftAlone) {
    TempDir tmp;
    std::filesystem::create_directories(tmp.path() + "/empty.png");
    tmp.write("/full.png/inside", "x");
    struct stat st;
    ASSERT_EQ(::stat((tmp.path() + "/full.png").c_str(), &st), 0);
    // full.png is listed with the very size that stat gives for the folder, so a comparison going
    // by size alone would go on to hash it. empty.png covers an empty folder, which a plain remove
    // would be able to delete.
    const Inode root =
        dir({{"empty.png", file(1, hashOf("x"))}, {"full.png", file(st.st_size, hashOf("x"))}});
    auto [missing, err] = root.MissingFrom(tmp.path(), realHasher(), true);
    EXPECT_FALSE(err) << err.Text();
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_FALSE(missing[0].Err);
    EXPECT_TRUE(std::filesystem::is_directory(tmp.path() + "/empty.png"));
    EXPECT_EQ(tmp.read("/full.png/inside"), "x");
    // Asking the entry directly, with removal on, gives a plain mismatch without an error, and the
    // folder still stays.
    auto [equal, lookErr] = missing[1].HashEqual(true);
    EXPECT_FALSE(equal);
    EXPECT_FALSE(lookErr);
}

TEST(MissingFrom, ErrorsAreGatheredAndTheListKeepsWalkOrder) {
    TempDir tmp;
    tmp.write("/a", "same");
    tmp.write("/b", "bad");
    tmp.write("/d", "same");
    // Fails for "/a" and "/d" and hashes the rest for real, so that one run mixes failures, a
    // mismatch and an absent file.
    HashFunc failing = [](const localfs::File& f,
                          std::int64_t size) -> std::pair<Bytes, errors::Error> {
        const std::string& path = f.Path();
        if (path.ends_with("/a") || path.ends_with("/d")) {
            return {{}, errors::Error::New("locked " + path.substr(path.size() - 2))};
        }
        return sparsehash::DefaultHasher().SumFile(f, size);
    };
    // Given in the order d, c, b, a, while both the list and the error members are expected by
    // name. The result must depend neither on the order of insertion nor on which thread finishes
    // first.
    const Inode root = dir({{"d", file(4, hashOf("same"))},
                            {"c", file(1)},
                            {"b", file(3, hashOf("xyz"))},
                            {"a", file(4, hashOf("same"))}});
    auto [missing, err] = root.MissingFrom(tmp.path(), failing, false);
    // Only the mismatch b and the absent c are listed; a and d could not be hashed and appear in
    // the error alone.
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_EQ(missing[0].path, "/b");
    EXPECT_EQ(missing[1].path, "/c");
    EXPECT_EQ(err.Text(),
              "2 errors occurred:\n\t* cannot compute checksum /a: locked /a\n\t"
              "* cannot compute checksum /d: locked /d\n\n");
}

// Wider than one batch of decisions and than the folders held open at once: the outcome is the
// same as a file-by-file walk, in listing order, and no handle stays open.
TEST(MissingFrom, AWideTreeIsDecidedInListingOrder) {
    TempDir tmp;
    Inode root = dir({});
    std::vector<std::string> wantMissing, removed, kept;
    for (int d = 0; d < 90; ++d) {
        // Counting from 100 keeps the numbers at three digits, so that order by name equals order
        // by number. Without that, "d10" would sort before "d2" and wantMissing, filled in loop
        // order, would not match.
        Inode& folder = root.Children["d" + std::to_string(100 + d)];
        folder.IsDir = true;
        for (int f = 0; f < 24; ++f) {
            const std::string name = "f" + std::to_string(100 + f);
            const std::string path = "/d" + std::to_string(100 + d) + "/" + name;
            const std::string content = "content of " + path;
            folder.Children[name] =
                file(static_cast<std::int64_t>(content.size()), hashOf(content));
            // Adding d shifts the pattern from folder to folder. The 24 files of a folder hold 6
            // of each case, which makes 540 of each among the 2160 files.
            switch ((d + f) % 4) {
                case 0:  // up to date
                    tmp.write(path, content);
                    kept.push_back(path);
                    break;
                case 1:  // same size, other bytes: removed and fetched again
                    tmp.write(path, std::string(content.size(), 'x'));
                    removed.push_back(path);
                    wantMissing.push_back(path);
                    break;
                case 2:  // absent
                    wantMissing.push_back(path);
                    break;
                case 3:  // shorter: resumed, kept
                    tmp.write(path, content.substr(0, 3));
                    kept.push_back(path);
                    wantMissing.push_back(path);
                    break;
            }
        }
    }
    // The iterator holds a handle of its own while it counts, but it does so in both counts, so
    // the comparison of the two is not affected.
    const auto openHandles = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto handlesBefore = openHandles();
    CountingHasher hasher;
    auto [missing, err] = root.MissingFrom(tmp.path(), hasher.func(), true);
    EXPECT_FALSE(err) << err.Text();
    // Checked while the result list is still alive, so this also shows that the entries hold no
    // open files.
    EXPECT_EQ(openHandles(), handlesBefore);
    std::vector<std::string> gotMissing;
    for (const Missing& m : missing)
        gotMissing.push_back(m.path);
    EXPECT_EQ(gotMissing, wantMissing);
    // Cases 0 and 1 have the listed size and are hashed once each: 540 + 540 = 1080, half of all
    // files.
    EXPECT_EQ(hasher.calls, 90 * 24 / 2);
    for (const std::string& path : removed)
        EXPECT_FALSE(tmp.exists(path)) << path;
    for (const std::string& path : kept)
        EXPECT_TRUE(tmp.exists(path)) << path;
}

TEST(MissingFrom, ACompareNodeThatIsAFile) {
    TempDir tmp;
    const std::string local = tmp.write("/single.bin", "old!");
    // Both contents are 4 bytes long, so the hash decides. The base is the path of the file
    // itself, which is why the entry's path and its remote path are empty.
    auto [missing, err] = file(4, hashOf("new!")).MissingFrom(local, realHasher(), true);
    EXPECT_FALSE(err);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].path, "");
    EXPECT_EQ(missing[0].LocalPath(), local);
    EXPECT_EQ(missing[0].RemotePath(), "");
    EXPECT_FALSE(tmp.exists("/single.bin"));
}

TEST(MissingFrom, EmptyTreeHasNothingMissing) {
    TempDir tmp;
    auto [missing, err] = dir({}).MissingFrom(tmp.path(), realHasher(), true);
    EXPECT_TRUE(missing.empty());
    EXPECT_FALSE(err);
}

TEST(MissingFrom, MismatchesOutsideTheKeepFilterAreNotRemoved) {
    TempDir tmp;
    tmp.write("/in/a b.png", "stale!");
    tmp.write("/out/c.exr", "stale!");
    tmp.write("/out/d.exr", "longer than listed");
    tmp.write("/in/ok.png", "fresh!");
    // Covers both grounds for removal: c.exr has the listed size but another hash, while d.exr has
    // 18 bytes against 3. ok.png matches, so the filter must not be asked about it.
    const Inode root = dir({
        {"in",
         dir({{"a b.png", file(6, hashOf("fresh!"))}, {"ok.png", file(6, hashOf("fresh!"))}})},
        {"out", dir({{"c.exr", file(6, hashOf("fresh!"))}, {"d.exr", file(3, hashOf("abc"))}})},
    });
    // Files are looked at on several threads: the filter may be asked from any of them.
    std::mutex askedMutex;
    std::vector<std::string> asked;
    // The filter writes to locals by reference, so the lock is needed for the list, and both
    // locals must outlive the calls to MissingFrom.
    filesystem::PathFilter keep = [&](std::string_view remote) {
        std::lock_guard lock(askedMutex);
        asked.emplace_back(remote);
        return remote.ends_with(".png");
    };
    auto [missing, err] = root.MissingFrom(tmp.path(), realHasher(), true, keep);
    EXPECT_FALSE(err) << err.Text();
    // All three mismatches are still listed; only the one inside the filter is removed.
    ASSERT_EQ(missing.size(), 3u);
    EXPECT_EQ(missing[0].path, "/in/a b.png");
    EXPECT_EQ(missing[1].path, "/out/c.exr");
    EXPECT_EQ(missing[2].path, "/out/d.exr");
    EXPECT_FALSE(tmp.exists("/in/a b.png"));
    EXPECT_EQ(tmp.read("/out/c.exr"), "stale!");
    EXPECT_EQ(tmp.read("/out/d.exr"), "longer than listed");
    EXPECT_EQ(tmp.read("/in/ok.png"), "fresh!");
    // Asked with the remote (escaped) path, and only about files to be removed.
    std::sort(asked.begin(), asked.end());
    // Sorted first, because the order in which the threads ask is not fixed. The space arrives as
    // %20, so a filter has to match escaped names.
    EXPECT_EQ(asked, (std::vector<std::string>{"/in/a%20b.png", "/out/c.exr", "/out/d.exr"}));

    // Without removal the filter changes nothing.
    tmp.write("/in/a b.png", "stale!");
    // The first run removed "a b.png", so it was written anew to make three mismatches again. This
    // time the filter would accept it, yet it stays because removal is off.
    auto [again, err2] = root.MissingFrom(tmp.path(), realHasher(), false, keep);
    EXPECT_EQ(again.size(), 3u);
    EXPECT_TRUE(tmp.exists("/in/a b.png"));
}

TEST(MissingFrom, TraversalNamesNeverReachOutside) {
    TempDir outer;
    const std::string root = outer.path() + "/root";
    std::filesystem::create_directory(root);
    outer.write("/victim", "precious");
    outer.write("/root/x", "precious");
    // Each entry has a component that is no ordinary name: "..", ".", an empty one, or one holding
    // a separator or a colon. The local files have 8 bytes against 1 listed, so following
    // "../victim" or "./x" would lead to a removal.
    const Inode listing = dir({
        {"..", dir({{"victim", file(1, hashOf("v"))}})},
        {".", dir({{"x", file(1, hashOf("v"))}})},
        {"../victim", file(1)},
        {"..\\victim", file(1)},
        {"C:", dir({{"victim", file(1)}})},
        {"", dir({{"victim", file(1)}})},
    });
    // The tree itself does hold the six files; it is the comparison that passes over them, with
    // neither an entry nor an error.
    EXPECT_EQ(listing.CountFiles(), 6);
    auto [missing, err] = listing.MissingFrom(root, realHasher(), true);
    EXPECT_TRUE(missing.empty());
    EXPECT_FALSE(err);
    EXPECT_EQ(outer.read("/victim"), "precious");
    EXPECT_EQ(outer.read("/root/x"), "precious");
}

// Links below the local folder: never followed, removed or replaced. Each row puts a link
// where the listing has a file (or a folder holding one), pointing at a precious file outside;
// whatever the listing says of it, the target keeps its content and time and the link stays.
TEST(MissingFrom, LinksBelowTheFolderAreLeftAloneWithAnError) {
    const struct {
        const char* name;
        std::int64_t listedSize;  // against the 8 bytes of "precious"
        bool listedAsFolder;
    } cases[] = {
        {"longer than listed: would be removed", 3, false},
        {"listed size, other hash: would be hashed and removed", 8, false},
        {"shorter than listed: would be resumed", 20, false},
        {"a folder listed: its file would be removed", 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string target = tmp.write("/outside/frame.png", "precious");
        std::filesystem::create_directory(tmp.path() + "/root");
        const std::string link =
            tmp.path() + (c.listedAsFolder ? "/root/shots" : "/root/frame.png");
        std::filesystem::create_symlink(c.listedAsFolder ? tmp.path() + "/outside" : target, link);
        // Sets both times of the target to 1000 seconds after the epoch, so that a later write
        // would show even if it left the content the same.
        ASSERT_EQ(
            ::utimensat(AT_FDCWD, target.c_str(),
                        std::array<timespec, 2>{timespec{1000, 0}, timespec{1000, 0}}.data(), 0),
            0);
        const Inode listed = file(c.listedSize, hashOf("other"));
        // The rows with a file link also list an absent new.png, which shows that the comparison
        // goes on after the refusal. The folder row lists nothing else, so its result is empty.
        const Inode root = c.listedAsFolder ? dir({{"shots", dir({{"frame.png", listed}})}})
                                            : dir({{"frame.png", listed}, {"new.png", file(1)}});
        CountingHasher hasher;
        auto [missing, err] = root.MissingFrom(tmp.path() + "/root", hasher.func(), true);

        EXPECT_EQ(hasher.calls, 0);
        for (const Missing& m : missing)
            EXPECT_EQ(m.path, "/new.png");
        ASSERT_TRUE(err);
        ASSERT_EQ(err.Members().size(), 1u);
        // The gathered error must still answer to ErrSymlink, so that a caller can recognise the
        // cause without reading the text.
        EXPECT_TRUE(err.Is(localfs::ErrSymlink));
        EXPECT_EQ(err.Members()[0].Text(), link +
                                               ": symbolic link not followed (the listing has a " +
                                               (c.listedAsFolder ? "folder" : "file") + " there)");
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(tmp.read("/outside/frame.png"), "precious");
        struct stat st;
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1000);

        // The after-download check does not go through the link either.
        Missing m = at(tmp.path() + "/root", c.listedAsFolder ? "/shots/frame.png" : "/frame.png");
        m.Size = c.listedSize;
        m.Hash = hashOf("other");
        m.Hasher = hasher.func();
        // The link is refused before sizes are compared: the error is expected with 3 and 20 bytes
        // listed too, where 8 would otherwise be a plain size mismatch.
        auto [equal, checkErr] = m.HashEqualSize(true, 8);
        EXPECT_FALSE(equal);
        EXPECT_TRUE(checkErr.Is(localfs::ErrSymlink)) << checkErr.Text();
        EXPECT_EQ(hasher.calls, 0);
        EXPECT_EQ(tmp.read("/outside/frame.png"), "precious");
    }
}

// The local folder itself may be a link: it is the user's choice, so it is followed.
TEST(MissingFrom, TheLocalFolderItselfMayBeALink) {
    TempDir tmp;
    tmp.write("/real/stale.png", "stale!");
    tmp.write("/real/ok.png", "fresh!");
    std::filesystem::create_directory_symlink(tmp.path() + "/real", tmp.path() + "/link");
    const Inode root =
        dir({{"stale.png", file(6, hashOf("fresh!"))}, {"ok.png", file(6, hashOf("fresh!"))}});
    auto [missing, err] = root.MissingFrom(tmp.path() + "/link", realHasher(), true);
    EXPECT_FALSE(err) << err.Text();
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].path, "/stale.png");
    // The removal goes through the link and takes effect in the real folder. Only links below the
    // base are refused.
    EXPECT_FALSE(tmp.exists("/real/stale.png"));
    EXPECT_EQ(tmp.read("/real/ok.png"), "fresh!");
}

TEST(HashEqual, LooksTheFileUpThenDecides) {
    TempDir tmp;
    tmp.write("/f", "0123456789");
    CountingHasher hasher;
    Missing m = at(tmp.path(), "/f");
    m.Hasher = hasher.func();
    m.Size = 10;
    m.Hash = hashOf("0123456789");
    EXPECT_TRUE(m.HashEqual(true).first);
    m.Hash = hashOf("9876543210");
    auto [equal, err] = m.HashEqual(false);
    EXPECT_FALSE(equal);
    EXPECT_FALSE(err);
    EXPECT_TRUE(tmp.exists("/f"));
    // Both calls so far found the listed size of 10 and had to hash. The second found a mismatch
    // but left the file, as removal was off.
    EXPECT_EQ(hasher.calls, 2);

    // The after-download check: a short download is a mismatch, never hashed nor removed.
    auto [eq2, err2] = m.HashEqualSize(true, 9);
    // 9 bytes against 10 listed settles it by size, even with removal on, so what has arrived so
    // far is kept.
    EXPECT_FALSE(eq2);
    EXPECT_FALSE(err2);
    EXPECT_EQ(hasher.calls, 2);
    EXPECT_TRUE(tmp.exists("/f"));
    auto [eq3, err3] = m.HashEqualSize(true, 10);
    EXPECT_FALSE(eq3);
    EXPECT_FALSE(err3);
    // With the full 10 bytes the hash is computed, does not match, and the file is removed. Only a
    // complete file with wrong content is deleted here.
    EXPECT_FALSE(tmp.exists("/f"));
}

TEST(HashEqual, WithoutAHashFunctionNothingIsRemoved) {
    TempDir tmp;
    tmp.write("/f", "abc");
    Missing m = at(tmp.path(), "/f");
    m.Size = 3;
    m.Hash = hashOf("abc");
    auto [equal, err] = m.HashEqual(true);
    // True comes together with an error: it keeps the file from being treated as a mismatch but
    // does not prove a match. Callers have to look at the error before relying on the first value.
    EXPECT_TRUE(equal);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "cannot compute checksum /f: no hash function");
    EXPECT_TRUE(tmp.exists("/f"));
}

}  // namespace
