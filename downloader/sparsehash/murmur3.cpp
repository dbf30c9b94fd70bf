/*
 * Computes a 128-bit MurmurHash3 from bytes that arrive in pieces of any length. Two 64-bit halves
 * and a byte count are the running state, which Write advances. Sum finishes the hash on copies of
 * the halves, so it can be called in mid-stream and writing can go on after it. Callers get the
 * class only as a Digest, through NewMurmur3.
 */
#include <algorithm>
#include <bit>
#include <cstring>

#include "sparsehash/sparsehash.h"

namespace sparsehash {
namespace {

constexpr std::uint64_t kC1 = 0x87c37b91114253d5ULL;
constexpr std::uint64_t kC2 = 0x4cf5ad432745937fULL;
constexpr std::size_t kBlock = 16;

// The hash takes its words as little-endian, so a big-endian host swaps them to reach the same
// sum. memcpy accepts any alignment, which matters because Write passes pointers into the caller's
// data.
inline std::uint64_t load64(const std::uint8_t* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

// Each step can be undone, so different inputs stay different. 0 maps to 0, which is why an empty
// stream sums to sixteen zero bytes.
inline std::uint64_t fmix64(std::uint64_t k) noexcept {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

inline void mixBlock(std::uint64_t& h1, std::uint64_t& h2, const std::uint8_t* p) noexcept {
    std::uint64_t k1 = load64(p);
    std::uint64_t k2 = load64(p + 8);
    k1 *= kC1;
    k1 = std::rotl(k1, 31);
    k1 *= kC2;
    h1 ^= k1;
    h1 = std::rotl(h1, 27);
    // h1 takes in the old h2, and further down h2 takes in the new h1, so the order of the two
    // halves is part of the result.
    h1 += h2;
    h1 = h1 * 5 + 0x52dce729;
    k2 *= kC2;
    k2 = std::rotl(k2, 33);
    k2 *= kC1;
    h2 ^= k2;
    h2 = std::rotl(h2, 31);
    h2 += h1;
    h2 = h2 * 5 + 0x38495ab5;
}

// MurmurHash3 x64 128-bit, fed incrementally: whole 16-byte blocks are mixed as they
// arrive, the remainder waits in m_tail until more bytes come or the sum is read.
class Murmur3 final : public Digest {
  public:
    void Write(const std::uint8_t* data, std::size_t size) override {
        m_length += size;
        if (m_tailSize > 0) {
            // With 10 bytes held and 20 arriving, 6 complete the block and the other 14 become the
            // new tail.
            const std::size_t take = std::min(kBlock - m_tailSize, size);
            std::memcpy(m_tail + m_tailSize, data, take);
            m_tailSize += take;
            data += take;
            size -= take;
            if (m_tailSize < kBlock)
                return;
            mix(m_tail);
            m_tailSize = 0;
        }
        // Copied only now, because mix above may have changed the members.
        std::uint64_t h1 = m_h1, h2 = m_h2;
        for (; size >= kBlock; data += kBlock, size -= kBlock)
            mixBlock(h1, h2, data);
        m_h1 = h1;
        m_h2 = h2;
        // Here m_tailSize is 0 and size is below 16, so Write never leaves a full block in the
        // tail. The switch in Sum relies on that.
        if (size > 0) {
            std::memcpy(m_tail, data, size);
            m_tailSize = size;
        }
    }

    Bytes Sum() const override {
        std::uint64_t h1 = m_h1, h2 = m_h2;
        std::uint64_t k1 = 0, k2 = 0;
        const std::uint8_t* t = m_tail;
        // Enters at the number of held bytes and falls through to t[0]: with 10 held, t[9] and
        // t[8] go into k2 and t[7] to t[0] into k1.
        switch (m_tailSize) {
            case 15:
                k2 ^= std::uint64_t(t[14]) << 48;
                [[fallthrough]];
            case 14:
                k2 ^= std::uint64_t(t[13]) << 40;
                [[fallthrough]];
            case 13:
                k2 ^= std::uint64_t(t[12]) << 32;
                [[fallthrough]];
            case 12:
                k2 ^= std::uint64_t(t[11]) << 24;
                [[fallthrough]];
            case 11:
                k2 ^= std::uint64_t(t[10]) << 16;
                [[fallthrough]];
            case 10:
                k2 ^= std::uint64_t(t[9]) << 8;
                [[fallthrough]];
            case 9:
                k2 ^= std::uint64_t(t[8]);
                k2 *= kC2;
                k2 = std::rotl(k2, 33);
                k2 *= kC1;
                h2 ^= k2;
                [[fallthrough]];
            case 8:
                k1 ^= std::uint64_t(t[7]) << 56;
                [[fallthrough]];
            case 7:
                k1 ^= std::uint64_t(t[6]) << 48;
                [[fallthrough]];
            case 6:
                k1 ^= std::uint64_t(t[5]) << 40;
                [[fallthrough]];
            case 5:
                k1 ^= std::uint64_t(t[4]) << 32;
                [[fallthrough]];
            case 4:
                k1 ^= std::uint64_t(t[3]) << 24;
                [[fallthrough]];
            case 3:
                k1 ^= std::uint64_t(t[2]) << 16;
                [[fallthrough]];
            case 2:
                k1 ^= std::uint64_t(t[1]) << 8;
                [[fallthrough]];
            case 1:
                k1 ^= std::uint64_t(t[0]);
                k1 *= kC1;
                k1 = std::rotl(k1, 31);
                k1 *= kC2;
                h1 ^= k1;
                break;
            default:
                break;
        }
        // The length separates streams whose tails mix alike: a single zero byte leaves h1 and h2
        // as an empty stream does, but the lengths are 1 and 0.
        h1 ^= m_length;
        h2 ^= m_length;
        h1 += h2;
        h2 += h1;
        h1 = fmix64(h1);
        h2 = fmix64(h2);
        h1 += h2;
        h2 += h1;

        // The listings carry h1 then h2, each most significant byte first.
        Bytes out(16);
        for (int i = 0; i < 8; ++i) {
            out[i] = static_cast<std::uint8_t>(h1 >> (56 - 8 * i));
            out[8 + i] = static_cast<std::uint8_t>(h2 >> (56 - 8 * i));
        }
        return out;
    }

  private:
    void mix(const std::uint8_t* block) noexcept { mixBlock(m_h1, m_h2, block); }

    std::uint64_t m_h1 = 0;  // both seeds are 0
    std::uint64_t m_h2 = 0;
    std::uint64_t m_length = 0;
    std::uint8_t m_tail[kBlock] = {};
    std::size_t m_tailSize = 0;
};

}  // namespace

std::unique_ptr<Digest> NewMurmur3() {
    return std::make_unique<Murmur3>();
}

}  // namespace sparsehash
