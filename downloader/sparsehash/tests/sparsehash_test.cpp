#include "sparsehash/sparsehash.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using sparsehash::Bytes;

// High nibble first, so the text follows the order of the digest bytes: 0xcb becomes "cb".
std::string hex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

Bytes murmur(const std::string& s) {
    auto d = sparsehash::NewMurmur3();
    d->Write(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    return d->Sum();
}

Bytes murmur(const Bytes& b) {
    auto d = sparsehash::NewMurmur3();
    d->Write(b.data(), b.size());
    return d->Sum();
}

// The C++ standard fixes the output of mt19937, so a seed gives the same bytes on every run; each
// byte is the low 8 bits of one output.
Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b)
        c = static_cast<std::uint8_t>(rng());
    return b;
}

// An in-memory range that records where it was read.
class MemoryReader final : public sparsehash::ReaderAt {
  public:
    explicit MemoryReader(Bytes data) : m_data(std::move(data)) {}
    std::pair<std::size_t, errors::Error> ReadAt(std::uint8_t* buf, std::size_t size,
                                                 std::int64_t offset) const override {
        // Logged before the checks, so the list also holds the read that fails.
        offsets.push_back(offset);
        if (failAt >= 0 && offset == failAt)
            return {0, errors::Error::New("disk on fire")};
        if (offset < 0)
            return {0, errors::Error::New("negative offset")};
        const auto off = static_cast<std::size_t>(offset);
        // Nothing left is a short read and not an error, as ReaderAt demands. The check also keeps
        // the subtraction below from wrapping.
        if (off >= m_data.size())
            return {0, {}};
        const std::size_t n = std::min({size, maxRead, m_data.size() - off});
        std::copy_n(m_data.begin() + static_cast<std::ptrdiff_t>(off), n, buf);
        return {n, {}};
    }
    // Mutable because ReadAt is const in the interface. A test that wants the list has to keep the
    // reader in a variable.
    mutable std::vector<std::int64_t> offsets;
    // A negative value turns the failure off. Otherwise a read must start exactly at this offset
    // to fail; one that merely runs across it succeeds.
    std::int64_t failAt = -1;
    std::size_t maxRead = SIZE_MAX;  // a source that hands out less than asked

  private:
    Bytes m_data;
};

// A directory with a random name under the system's temporary path, removed with its contents when
// the object goes out of scope.
class TempDir {
  public:
    TempDir() {
        std::random_device random;
        m_path = (std::filesystem::temp_directory_path() /
                  ("sparsehash-" + std::to_string(random()) + std::to_string(random())))
                     .string();
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    std::string file(const std::string& name, const Bytes& content) const {
        const std::string p = m_path + "/" + name;
        // The temporary stream is closed at the end of this statement, so the content is written
        // out before the path is returned.
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()),
                   static_cast<std::streamsize>(content.size()));
        return p;
    }
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

TEST(Murmur3, ReferenceVectors) {
    const struct {
        std::string input, want;
    } cases[] = {
        {"", "00000000000000000000000000000000"},
        {"hello", "cbd8a7b341bd9b025b1e906a48ae1d19"},
        {"The quick brown fox jumps over the lazy dog", "e34bbc7bbc071b6c7a433ca9c49a9347"},
    };
    // The inputs are 0, 5 and 43 bytes long: nothing at all, a tail alone, and two blocks with a
    // tail of 11.
    for (const auto& c : cases)
        EXPECT_EQ(hex(murmur(c.input)), c.want) << c.input;
}

// Every tail length (0 to 15 bytes after the last whole block), one and two whole blocks, and
// a tail after two blocks, over bytes that are all non-zero and half of them above 0x7f, so a
// wrong shift or a sign extension of any tail byte shows. The values are not from this code:
// they were computed with the npm package murmurhash3js-revisited 3.0.0 (its x64.hash128 gives
// h1 then h2, most significant byte first, as the listings carry them):
//   const m = require('murmurhash3js-revisited');
//   m.x64.hash128(Buffer.from(Array.from({length: n}, (_, i) => (0xf0 + 29 * i) & 0xff)))
TEST(Murmur3, IndependentValuesForEveryTailLength) {
    const std::pair<std::size_t, const char*> cases[] = {
        {0, "00000000000000000000000000000000"},  {1, "680377130385400ad59f482d46a2e400"},
        {2, "26620de11df5693dcd831b98f52346b4"},  {3, "d2a01e29d60b17e7f6d826dbda8d8c39"},
        {4, "898b46544f7f6c7baa89f69b8262b4a6"},  {5, "18fc3fa6f957ce73bc36f1a8820b50f2"},
        {6, "6cfaacbb81a38def299b7f01c7288d7f"},  {7, "7f9075c641d54dccee79948f63da9139"},
        {8, "ba3e724e7226d7454634a898f5cbc5f1"},  {9, "96d1231382697caf8bc4558bf5a0e173"},
        {10, "9b343c57f209390dc34680c6f4f07755"}, {11, "ef583ca7ab65d45e8e066aad4e6e2487"},
        {12, "71fdd96f14f6c582a4aa11a512cb78b1"}, {13, "7337c19d8652beda04c057e2374b7bbc"},
        {14, "8cbd8f891c23a312b529e7349c4a3f58"}, {15, "bde71ae2bfcb1cd6835bda2c9258c963"},
        {16, "aff3c0a469db353e00f6946964e18de4"}, {17, "7856b1f6d865a73d9819f786dd5a8418"},
        {31, "21bb1ec7bf19ba365b8f1af5c23f8e60"}, {32, "fdd1412be6769bc23420c5cd44c67139"},
        {33, "2ef6148c9f2be3311b28d489488b464c"}, {47, "93ba6f068e49131722f447282e8cf6d5"},
    };
    for (const auto& [length, want] : cases) {
        Bytes input(length);
        for (std::size_t i = 0; i < length; ++i)
            input[i] = static_cast<std::uint8_t>(0xf0 + 29 * i);
        EXPECT_EQ(hex(murmur(input)), want) << length << " bytes";
    }
}

TEST(Murmur3, PiecesEqualWhole) {
    const Bytes data = randomBytes(1000, 1);
    const Bytes whole = murmur(data);
    std::mt19937 rng(2);
    for (int round = 0; round < 200; ++round) {
        auto d = sparsehash::NewMurmur3();
        std::size_t at = 0;
        while (at < data.size()) {
            // Pieces run from 0 to 39 bytes, so some only add to the held tail while others
            // complete it and carry on with whole blocks.
            const std::size_t n = std::min<std::size_t>(rng() % 40, data.size() - at);
            d->Write(data.data() + at, n);  // zero-length pieces included
            at += n;
        }
        ASSERT_EQ(d->Sum(), whole) << "round " << round;
    }
    // Every length from 0 to 64 covers each tail size, split at every point.
    for (std::size_t len = 0; len <= 64; ++len) {
        const Bytes part(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(len));
        const Bytes want = murmur(part);
        for (std::size_t cut = 0; cut <= len; ++cut) {
            auto d = sparsehash::NewMurmur3();
            d->Write(part.data(), cut);
            d->Write(part.data() + cut, len - cut);
            ASSERT_EQ(d->Sum(), want) << len << "/" << cut;
        }
    }
}

// Reading the sum after "hel" must leave the held bytes and the length alone, so the end result is
// the reference sum of "hello".
TEST(Murmur3, SumDoesNotDisturbTheStream) {
    auto d = sparsehash::NewMurmur3();
    d->Write(reinterpret_cast<const std::uint8_t*>("hel"), 3);
    (void)d->Sum();
    d->Write(reinterpret_cast<const std::uint8_t*>("lo"), 2);
    EXPECT_EQ(hex(d->Sum()), "cbd8a7b341bd9b025b1e906a48ae1d19");
}

TEST(Hasher, DefaultValues) {
    const auto h = sparsehash::DefaultHasher();
    EXPECT_EQ(h.SampleSize, 16384);
    EXPECT_EQ(h.SizeThreshold, 131072);
    // An ASSERT, because calling an empty std::function in the next check would throw.
    ASSERT_TRUE(h.SubHasher);
    EXPECT_EQ(hex(h.SubHasher()->Sum()), "00000000000000000000000000000000");
}

// Everything below the sampling threshold is read in a single call.
TEST(Hasher, SmallRangesAreHashedWholeInOneRead) {
    const auto h = sparsehash::DefaultHasher();
    // One byte below the threshold, the largest size that is still hashed whole.
    const Bytes data = randomBytes(131071, 3);
    MemoryReader r(data);
    auto [sum, err] = h.Sum(r, static_cast<std::int64_t>(data.size()));
    EXPECT_FALSE(err);
    EXPECT_EQ(sum, murmur(data));
    EXPECT_EQ(r.offsets, (std::vector<std::int64_t>{0}));
}

// The smallest sampled size is the threshold itself. Halving truncates, so 131073 keeps its middle
// sample at 65536 while the last one moves on to 114689.
TEST(Hasher, SampledRangesReadThreeBlocksAtFixedOffsets) {
    const auto h = sparsehash::DefaultHasher();
    const struct {
        std::int64_t size;
        std::vector<std::int64_t> offsets;
    } cases[] = {
        {131072, {0, 65536, 131072 - 16384}},
        {131073, {0, 65536, 131073 - 16384}},
        {1000001, {0, 500000, 1000001 - 16384}},
    };
    for (const auto& c : cases) {
        const Bytes data = randomBytes(static_cast<std::size_t>(c.size), 4);
        MemoryReader r(data);
        auto [sum, err] = h.Sum(r, c.size);
        EXPECT_FALSE(err);
        EXPECT_EQ(r.offsets, c.offsets) << c.size;
        // Only the three samples are fed, in order; the size is not.
        Bytes fed;
        for (std::int64_t off : c.offsets) {
            fed.insert(fed.end(), data.begin() + off, data.begin() + off + 16384);
        }
        EXPECT_EQ(sum, murmur(fed)) << c.size;
    }
}

TEST(Hasher, BytesOutsideTheSamplesDoNotCount) {
    const auto h = sparsehash::DefaultHasher();
    Bytes a = randomBytes(200000, 5);
    Bytes c = a;
    // For 200000 bytes the samples cover 0 to 16383, 100000 to 116383 and 183616 to 199999, so
    // this change goes unseen.
    c[20000] ^= 1;  // between the first and the middle sample
    Bytes b = c;
    b[199999] ^= 1;  // inside the last sample
    auto sumOf = [&](const Bytes& d) { return h.Sum(MemoryReader(d), 200000).first; };
    EXPECT_EQ(sumOf(a), sumOf(c));
    EXPECT_NE(sumOf(a), sumOf(b));
}

TEST(Hasher, AppendingAByteMovesTheSamples) {
    const auto h = sparsehash::DefaultHasher();
    Bytes a(300000, 0);
    // Neighbouring bytes differ by 7, modulo 256, so a sample that shifts by one byte has other
    // content. At 300001 bytes the middle sample stays at 150000, but the last moves from 283616
    // to 283617.
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = static_cast<std::uint8_t>(i * 7);
    Bytes b = a;
    b.push_back(0);
    EXPECT_NE(h.Sum(MemoryReader(a), 300000).first, h.Sum(MemoryReader(b), 300001).first);
}

TEST(Hasher, TinyParametersFeedTheWholeBufferEvenWhenReadsAreShort) {
    // A sample past the end: the buffer is fed whole, zeros after a short first read,
    // leftovers of the previous sample after a later one.
    sparsehash::Hasher h{sparsehash::NewMurmur3, 8, 4};
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // size 10, samples at 0, 5, 2
    auto [sum, err] = h.Sum(MemoryReader(data), 10);
    EXPECT_FALSE(err);
    // The read at 5 gets only 6 to 10, so 6, 7, 8 from the first sample remain in the last three
    // places. The read at 2 fills the buffer again.
    const Bytes fed = {1, 2, 3, 4, 5, 6, 7, 8, 6, 7, 8, 9, 10, 6, 7, 8, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(sum, murmur(fed));

    const Bytes small = {1, 2, 3, 4, 5, 6};  // first read short: zeros behind it
    sparsehash::Hasher h2{sparsehash::NewMurmur3, 8, 1};
    MemoryReader r(small);
    auto [sum2, err2] = h2.Sum(r, 6);
    // The last sample starts before 0: a failure, with the sum of what was fed before it.
    EXPECT_TRUE(err2);
    // The samples lie at 0, 3 and -2. The read at 3 gets 4, 5, 6 and leaves 4, 5, 6, 0, 0 of the
    // first buffer behind them.
    EXPECT_EQ(sum2, murmur(Bytes{1, 2, 3, 4, 5, 6, 0, 0, 4, 5, 6, 4, 5, 6, 0, 0}));
}

TEST(Hasher, SampleSizeBelowOneHashesWhole) {
    // The 100 bytes below exceed the threshold of 10, so it is the sample size of 0 alone that
    // leads to whole hashing.
    sparsehash::Hasher h{sparsehash::NewMurmur3, 0, 10};
    const Bytes data = randomBytes(100, 6);
    EXPECT_EQ(h.Sum(MemoryReader(data), 100).first, murmur(data));
}

TEST(Hasher, ReadFailureStopsWithThePartialSum) {
    const auto h = sparsehash::DefaultHasher();
    const Bytes data = randomBytes(200000, 7);
    MemoryReader r(data);
    r.failAt = 100000;  // the middle sample
    auto [sum, err] = h.Sum(r, 200000);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "disk on fire");
    // No read at 183616 follows: the failure ends the sampling.
    EXPECT_EQ(r.offsets, (std::vector<std::int64_t>{0, 100000}));
    EXPECT_EQ(sum, murmur(Bytes(data.begin(), data.begin() + 16384)));

    // Hashed whole from short reads: reading goes on where the last read stopped, until one fails.
    const Bytes small = randomBytes(50000, 8);
    MemoryReader whole(small);
    // The reads ask for 50000, 30000 and 10000 bytes. The first two are cut to 20000 each, so
    // 40000 bytes have been fed when the third fails.
    whole.maxRead = 20000;
    whole.failAt = 40000;
    auto [sum2, err2] = h.Sum(whole, 50000);
    EXPECT_TRUE(err2);
    EXPECT_EQ(whole.offsets, (std::vector<std::int64_t>{0, 20000, 40000}));
    EXPECT_EQ(sum2, murmur(Bytes(small.begin(), small.begin() + 40000)));
}

TEST(SumFile, MatchesSumOfTheContent) {
    TempDir dir;
    const auto h = sparsehash::DefaultHasher();
    // 131071 and 131072 lie on either side of the default threshold, so files go through both
    // whole and sampled hashing.
    for (std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{131071},
                             std::size_t{131072}, std::size_t{400000}}) {
        const Bytes data = randomBytes(size, static_cast<unsigned>(size));
        const std::string path = dir.file("f" + std::to_string(size), data);
        auto [sum, err] = h.SumFile(path);
        EXPECT_FALSE(err) << err.Text();
        // Both sums come from the same Hasher, so this checks that the file's size and bytes reach
        // it unchanged.
        EXPECT_EQ(sum, h.Sum(MemoryReader(data), static_cast<std::int64_t>(size)).first) << size;
    }
    EXPECT_EQ(hex(h.SumFile(dir.file("empty", {})).first), "00000000000000000000000000000000");
}

TEST(SumFile, FailuresComeWithoutAHash) {
    TempDir dir;
    const auto h = sparsehash::DefaultHasher();
    auto [sum, err] = h.SumFile(dir.path() + "/absent");
    EXPECT_TRUE(sum.empty());
    ASSERT_TRUE(err);
    EXPECT_TRUE(errors::IsNotExist(err));
#ifndef _WIN32
    EXPECT_EQ(err.Text(), "open " + dir.path() + "/absent: No such file or directory");
#endif

    // A directory opens but cannot be read.
    auto [sum2, err2] = h.SumFile(dir.path());
    // The sum is not asserted here, since a failure during reading still returns the digest of
    // what was fed before it.
    EXPECT_TRUE(err2);
    EXPECT_FALSE(errors::IsNotExist(err2));
}

#ifndef _WIN32
TEST(SumFile, AFifoDoesNotBlock) {
    TempDir dir;
    const std::string fifo = dir.path() + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nobody writes to the pipe, so a plain blocking open for reading would wait forever. Its size
    // is 0, so nothing is read and the sum is that of an empty stream.
    auto [sum, err] = sparsehash::DefaultHasher().SumFile(fifo);
    EXPECT_FALSE(err);
    EXPECT_EQ(hex(sum), "00000000000000000000000000000000");
}
#endif

}  // namespace
