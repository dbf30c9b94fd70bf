// Times the comparison of an up-to-date local folder with its listing against a plain
// stat walk of the same tree, and reports peak memory.
//
//   compare_bench [--large N] [--small N] [--dir PATH] [--rounds R] [--keep]
//
// The tree: N large files (above the sampling threshold) and N small ones, 100 per
// folder, with a listing computed by the downloader's own hasher and read back through
// the listing reader, as a run would get it from the server.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "filesystem/http/response.h"
#include "filesystem/inode.h"
#include "sparsehash/sparsehash.h"

namespace {

using Clock = std::chrono::steady_clock;

// An empty dir makes main create a temporary folder and remove it at the end unless keep is set; a
// folder named with --dir is left in place either way.
struct Options {
    int large = 10000;
    int small = 10000;
    int rounds = 5;
    std::string dir;
    bool keep = false;
};

// Linux gives ru_maxrss in KiB. It is a high-water mark that never falls, so the figure covers
// building the tree and its listing too, not the comparison alone.
long peakRssKiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Heap bytes in use: what the listing and the comparison really hold.
long long heapInUse() {
    // Signed, because callers subtract two readings and the later one can be the smaller.
    return static_cast<long long>(mallinfo2().uordblks);
}

// The content is the first size bytes of the pool, so size must not exceed the pool's length. Any
// failure ends the program, since a tree with a file lacking would make the timings meaningless.
void writeFile(const std::string& path, const std::vector<char>& pool, std::size_t size,
               std::uint32_t salt) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    // Distinct content per file: a salt at the start, in the middle and at the end.
    std::vector<char> buf(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(size));
    // A file of 200 bytes gets the salt at 0, 100 and 196. Below four bytes the last position
    // falls back to 0, and the min cuts the copy so that it stays inside the buffer: with size 3,
    // the middle copy starts at 1 and takes two bytes.
    for (std::size_t at : {std::size_t{0}, size / 2, size >= 4 ? size - 4 : 0}) {
        std::memcpy(buf.data() + at, &salt, std::min<std::size_t>(4, size - at));
    }
    // A short write counts as a failure too; the file would otherwise not have the size that
    // buildTree records.
    if (::write(fd, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) {
        std::perror(path.c_str());
        std::exit(1);
    }
    ::close(fd);
}

// Three bytes become four characters of six bits each; bytes lacking at the end count as zero and
// their characters become '='. The single byte 0xFF gives v = 0xFF0000, so indexes 63 and 48, and
// the text "/w==".
std::string base64(const filesystem::Bytes& b) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < b.size(); i += 3) {
        std::uint32_t v = b[i] << 16;
        if (i + 1 < b.size())
            v |= b[i + 1] << 8;
        if (i + 2 < b.size())
            v |= b[i + 2];
        out += a[v >> 18 & 63];
        out += a[v >> 12 & 63];
        out += i + 1 < b.size() ? a[v >> 6 & 63] : '=';
        out += i + 2 < b.size() ? a[v & 63] : '=';
    }
    return out;
}

// Recurses depth first, leaving out an empty hash and an empty child list. Names are written
// without escaping, so they must hold no quote, backslash or control character; those buildTree
// makes hold none.
void appendJson(std::string& out, const filesystem::Inode& n) {
    out += '{';
    if (n.IsDir)
        out += "\"isDir\":true,";
    out += "\"size\":" + std::to_string(n.Size);
    if (!n.Hash.empty())
        out += ",\"hash\":\"" + base64(filesystem::Bytes(n.Hash.begin(), n.Hash.end())) + "\"";
    if (!n.Children.empty()) {
        out += ",\"children\":{";
        bool first = true;
        for (const auto& [name, child] : n.Children) {
            if (!first)
                out += ',';
            first = false;
            out += '"' + name + "\":";
            appendJson(out, child);
        }
        out += '}';
    }
    out += '}';
}

// Builds the tree on disk and returns its listing as the server would send it.
std::string buildTree(const Options& o, const sparsehash::Hasher& hasher) {
    // The fixed seed gives the same file contents on every run, which keeps runs comparable.
    std::mt19937 rng(42);
    // The largest file is 131072 + 8191 bytes, one less than the pool, so writeFile never reads
    // past its end. A larger base or spread below needs a larger pool.
    std::vector<char> pool(131072 + 8192);
    for (char& c : pool)
        c = static_cast<char>(rng());
    filesystem::Inode root;
    root.IsDir = true;
    // Adds count files to the disk and to the listing together. File 250 of a kind becomes
    // frame_0050 in shot_002; both kinds share the shot folders and differ in the folder below.
    auto add = [&](int count, const char* kind, const char* ext, std::size_t base,
                   std::size_t spread, std::uint32_t saltBase) {
        for (int i = 0; i < count; ++i) {
            char shot[32], name[32];
            std::snprintf(shot, sizeof shot, "shot_%03d", i / 100);
            std::snprintf(name, sizeof name, "frame_%04d.%s", i % 100, ext);
            const std::string folder = o.dir + "/" + shot + "/" + kind;
            if (i % 100 == 0)
                std::filesystem::create_directories(folder);
            const std::string path = folder + "/" + name;
            // Multiplied first, then reduced: file 2 of the large ones gets 131072 + 15838 % 8192
            // = 138718 bytes. 7919 shares no factor with either spread, so sizes repeat only after
            // spread files.
            const std::size_t size = base + static_cast<std::size_t>(i) * 7919 % spread;
            writeFile(path, pool, size, saltBase + static_cast<std::uint32_t>(i));
            // Hashed from the file on disk, so the listing describes what was really written.
            auto [hash, err] = hasher.SumFile(path);
            if (err) {
                std::fprintf(stderr, "%s\n", err.Text().c_str());
                std::exit(1);
            }
            // Indexing creates a folder's node at its first file and finds it again for the rest,
            // so setting IsDir each time does no harm.
            filesystem::Inode& s = root.Children[shot];
            s.IsDir = true;
            filesystem::Inode& k = s.Children[kind];
            k.IsDir = true;
            filesystem::Inode& f = k.Children[name];
            f.Size = static_cast<std::int64_t>(size);
            f.Hash = std::move(hash);
        }
    };
    // The two salt ranges start 2^30 apart, so a large and a small file do not share a salt at
    // realistic counts.
    add(o.large, "beauty", "exr", 131072, 8192, 0);
    add(o.small, "thumbs", "jpg", 200, 8000, 1u << 30);
    std::string json = "{\"hasher\":\"murmur3-sparse\",\"content\":";
    appendJson(json, root);
    return json + "}";
}

// A plain walk of the folder: every entry read and stat'ed, as "find -size" would.
std::size_t statWalk(const std::string& dir) {
    std::size_t files = 0;
    std::vector<std::string> todo{dir};
    std::string path;
    while (!todo.empty()) {
        // Moved out before pop_back, which destroys the element; pushing subfolders later may also
        // reallocate the vector.
        const std::string d = std::move(todo.back());
        todo.pop_back();
        DIR* dp = ::opendir(d.c_str());
        // A folder that can't be opened is skipped; its files then lack in the count, which main
        // compares with the listing's.
        if (!dp)
            continue;
        while (const dirent* e = ::readdir(dp)) {
            // Skips just "." and "..", which would send the walk round in circles; other names
            // that start with a dot are counted.
            if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) {
                continue;
            }
            struct stat st;
            // Looked up relative to the open folder, so the kernel need not resolve the whole path
            // for each entry. Links are not followed: one to a folder counts as a file.
            if (::fstatat(dirfd(dp), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                todo.push_back(d + "/" + e->d_name);
            } else {
                ++files;
            }
        }
        ::closedir(dp);
    }
    return files;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Needs at least one round, which parse ensures. With an even number it takes the upper of the two
// middle times: the third smallest of four.
template <class F>
double medianOf(int rounds, F&& run) {
    std::vector<double> t;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        run();
        t.push_back(seconds(Clock::now() - start));
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Steps i past the value, so that the loop does not take it for an option.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--large") {
            o.large = std::stoi(next());
        } else if (a == "--small") {
            o.small = std::stoi(next());
        } else if (a == "--rounds") {
            // At least one round, or medianOf would index an empty vector.
            o.rounds = std::max(1, std::stoi(next()));
        } else if (a == "--dir") {
            o.dir = next();
        } else if (a == "--keep") {
            o.keep = true;
        } else {
            std::fprintf(stderr,
                         "usage: compare_bench [--large N] [--small N] [--dir PATH] "
                         "[--rounds R] [--keep]\n");
            std::exit(2);
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    // Noted before o.dir is filled in, because it decides at the end whether the folder may be
    // deleted.
    const bool ownDir = o.dir.empty();
    if (ownDir) {
        // mkdtemp replaces the X's in place, so the string must be writable and then holds the
        // real path.
        std::string tmpl = (std::filesystem::temp_directory_path() / "tarvo-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            return 1;
        }
        o.dir = tmpl;
    }
    const sparsehash::Hasher hasher = sparsehash::DefaultHasher();
    // Holds the hasher by reference, so the hasher must outlive it.
    const filesystem::HashFunc hashFile = [&hasher](const localfs::File& f, std::int64_t size) {
        return hasher.SumFile(f, size);
    };

    std::printf("tree: %d files of 131072..139263 bytes, %d of 200..8199 bytes, in %s\n", o.large,
                o.small, o.dir.c_str());
    auto t0 = Clock::now();
    const std::string listing = buildTree(o, hasher);
    std::printf("built in %.2f s; listing %zu bytes\n", seconds(Clock::now() - t0), listing.size());

    // Read once the listing's text exists, so that the difference below counts the decoded tree
    // and not the text.
    const long long heapBeforeListing = heapInUse();
    filesystem::http::Response response;
    t0 = Clock::now();
    if (errors::Error err = filesystem::http::Decode(listing, response)) {
        std::fprintf(stderr, "%s\n", err.Text().c_str());
        return 1;
    }
    // Taken before the heap is read and the files are counted, so neither adds to the time.
    const double decodeTime = seconds(Clock::now() - t0);
    const long long treeBytes = heapInUse() - heapBeforeListing;
    const std::int64_t files = response.Content.CountFiles();
    std::printf(
        "listing read in %.3f s (%.0f files/s); the tree holds %lld KiB (%.0f bytes/file)\n",
        decodeTime, static_cast<double>(files) / decodeTime, treeBytes / 1024,
        static_cast<double>(treeBytes) / static_cast<double>(files));

    // Warm the page cache and check the tree really is up to date.
    auto [missing, err] = response.Content.MissingFrom(o.dir, hashFile, true);
    if (!missing.empty() || err) {
        std::fprintf(stderr, "not up to date: %zu missing; %s\n", missing.size(),
                     err.Text().c_str());
        return 1;
    }
    // Both sides must cover the same files for the ratio to mean anything. A --dir folder that
    // already held other files stops here.
    if (statWalk(o.dir) != static_cast<std::size_t>(files)) {
        std::fprintf(stderr, "stat walk found another number of files\n");
        return 1;
    }

    // For the hashing alone, path by path: where the comparison's time goes.
    std::vector<std::string> paths;
    // The paths are joined without a separator, so walkFiles has to supply the leading slash. The
    // list is filled before the next heap reading and stays out of that difference.
    filesystem::walkFiles(
        response.Content, "",
        [&](const std::string& p, const filesystem::Inode&) { paths.push_back(o.dir + p); });
    const long long heapBeforeCompare = heapInUse();
    const double walk = medianOf(o.rounds, [&] { statWalk(o.dir); });
    // Each round's result is freed before the next, so heap growth afterwards is memory kept
    // beyond the calls.
    const double compare = medianOf(o.rounds, [&] {
        auto result = response.Content.MissingFrom(o.dir, hashFile, true);
        if (!result.first.empty())
            std::exit(1);
    });
    const double hashing = medianOf(o.rounds, [&] {
        for (const std::string& p : paths)
            (void)hasher.SumFile(p);
    });
    const long long heapAfterCompare = heapInUse();
    // The price of entering the kernel on this machine: the comparison makes six calls per
    // sampled file (open, fstat, three preads, close) and four per small one, the walk about one.
    const double nullCall = medianOf(o.rounds, [&] {
        for (std::int64_t i = 0; i < files; ++i)
            (void)::getppid();
    });

    const double n = static_cast<double>(files);
    std::printf("\nwarm, median of %d rounds, %lld files:\n", o.rounds,
                static_cast<long long>(files));
    // Times are in seconds: 20000 files in 0.05 s print as 50.0 ms and 400000 files/s. A
    // comparison of 0.2 s would then show as 4.00 x stat walk.
    std::printf("  stat walk (readdir + fstatat)  %8.1f ms  %10.0f files/s\n", walk * 1e3,
                n / walk);
    std::printf("  MissingFrom (up to date)       %8.1f ms  %10.0f files/s  = %.2f x stat walk\n",
                compare * 1e3, n / compare, compare / walk);
    std::printf("    of which SumFile alone       %8.1f ms  %10.0f files/s\n", hashing * 1e3,
                n / hashing);
    std::printf("  null system call (getppid)     %8.2f us each\n", nullCall * 1e6 / n);
    std::printf("memory: peak RSS %ld KiB; heap in use after all comparisons %+lld bytes\n",
                peakRssKiB(), heapAfterCompare - heapBeforeCompare);

    if (ownDir && !o.keep)
        std::filesystem::remove_all(o.dir);
    return 0;
}
