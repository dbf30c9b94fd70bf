#include "sparsehash/sparsehash.h"

#include <algorithm>
#include <cstring>

namespace sparsehash {
namespace {
// Every file hashed whole (below the sampling threshold) is read in one call.
constexpr std::size_t kReadSize = 131072;
}  // namespace

std::pair<Bytes, errors::Error> Hasher::Sum(const ReaderAt& r, std::int64_t size) const {
    if (size < SizeThreshold || SampleSize < 1) {
        return hashAll(r, size);
    }
    return hashSamples(r, size);
}

std::pair<Bytes, errors::Error> Hasher::hashAll(const ReaderAt& r, std::int64_t size) const {
    std::unique_ptr<Digest> digest = SubHasher();
    // Not zeroed: only the bytes actually read are fed.
    const auto bufSize = static_cast<std::size_t>(
        std::clamp<std::int64_t>(size, 1, static_cast<std::int64_t>(kReadSize)));
    std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[bufSize]);
    std::int64_t offset = 0;
    while (offset < size) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(bufSize), size - offset));
        auto [n, err] = r.ReadAt(buf.get(), want, offset);
        digest->Write(buf.get(), n);
        if (err) {
            return {digest->Sum(), err};
        }
        if (n == 0) {
            break;  // the range ended early: not an error
        }
        offset += static_cast<std::int64_t>(n);
    }
    return {digest->Sum(), {}};
}

std::pair<Bytes, errors::Error> Hasher::hashSamples(const ReaderAt& r, std::int64_t size) const {
    std::unique_ptr<Digest> digest = SubHasher();
    const auto n = static_cast<std::size_t>(SampleSize);
    // The whole buffer is fed every time: after a short first read, zeros fill the rest;
    // after a short later read, what the previous sample left there.
    std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[n]);
    const std::int64_t offsets[] = {0, size / 2, size - SampleSize};
    for (std::size_t i = 0; i < std::size(offsets); ++i) {
        auto [got, err] = r.ReadAt(buf.get(), n, offsets[i]);
        if (err) {
            return {digest->Sum(), err};
        }
        if (i == 0 && got < n) {
            std::fill(buf.get() + got, buf.get() + n, std::uint8_t{0});
        }
        digest->Write(buf.get(), n);
    }
    return {digest->Sum(), {}};
}

Hasher DefaultHasher() {
    Hasher h;
    h.SubHasher = NewMurmur3;
    h.SampleSize = 16384;
    h.SizeThreshold = 131072;
    return h;
}

}  // namespace sparsehash
