#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "errors/error.h"

namespace localfs {
class File;
}

namespace sparsehash {

using Bytes = std::vector<std::uint8_t>;

// A streaming digest: feeding bytes in pieces gives the same sum as feeding them at once.
class Digest {
  public:
    virtual ~Digest() = default;
    virtual void Write(const std::uint8_t* data, std::size_t size) = 0;
    virtual Bytes Sum() const = 0;
};

// MurmurHash3 x64 128-bit with both seeds 0; Sum() is h1 then h2, each most significant byte first.
std::unique_ptr<Digest> NewMurmur3();

// A byte range that can be read at any offset (pread-like). Returns the bytes read,
// fewer at the end of the range; an error only for a real failure.
class ReaderAt {
  public:
    virtual ~ReaderAt() = default;
    virtual std::pair<std::size_t, errors::Error> ReadAt(std::uint8_t* buf, std::size_t size,
                                                         std::int64_t offset) const = 0;
};

struct Hasher {
    std::function<std::unique_ptr<Digest>()> SubHasher;
    std::int64_t SampleSize = 0;
    std::int64_t SizeThreshold = 0;

    // The hash of an open file, read through its handle.
    std::pair<Bytes, errors::Error> SumFile(const localfs::File& file) const;
    // The same when the caller has just read the size from that handle.
    std::pair<Bytes, errors::Error> SumFile(const localfs::File& file, std::int64_t size) const;
    // The same for a path as the system resolves it (links followed).
    std::pair<Bytes, errors::Error> SumFile(const std::string& path) const;
    std::pair<Bytes, errors::Error> Sum(const ReaderAt& r, std::int64_t size) const;

    std::pair<Bytes, errors::Error> hashAll(const ReaderAt& r, std::int64_t size) const;
    std::pair<Bytes, errors::Error> hashSamples(const ReaderAt& r, std::int64_t size) const;
};

// The downloader's hasher: MurmurHash3, samples of 16384 bytes from 131072 bytes on.
Hasher DefaultHasher();

}  // namespace sparsehash
