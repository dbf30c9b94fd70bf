#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "filesystem/inode.h"

namespace filesystem::http {

// The listing record served at "/go/hash/<folder>.json".
struct Response {
    std::string Hasher;
    Inode Content;
};

// What a listing may hold, once decompressed: at most 256 MiB of JSON and 4,000,000 entries
// (files and folders). A folder of 1,000,000 render frames takes about 100 MiB; the limits keep a
// hostile or broken server (a small compressed body that expands without end) from exhausting
// the memory.
inline constexpr std::int64_t kMaxListingBytes = std::int64_t{256} << 20;
inline constexpr std::int64_t kMaxListingEntries = 4'000'000;

// Reads the first JSON value of a listing into a Response (keys case-insensitive, unknown keys
// ignored, "hash" as standard Base64; whatever follows the first value is ignored). Wrong kinds,
// bad Base64, negative sizes, folders nested deeper than 1000 levels, file sizes whose sum does
// not fit in 64 bits and listings over the limits above are errors ("invalid listing: ..." or
// "listing too large: ..."). So are a string or number longer than 1 MiB and more than 1 MiB of
// brackets between two values, so that the reader's memory stays bounded; blanks are unlimited.
//
// The body is read piece by piece as it arrives, straight into the tree: neither the body nor a
// document of it is kept. The JSON reader runs on a thread of its own, fed through a small buffer.
class Decoder {
  public:
    // maxBytes bounds the listing's JSON text (kMaxListingBytes unless a caller knows better).
    explicit Decoder(std::int64_t maxBytes = kMaxListingBytes);
    // Stops the reader if Finish was not called.
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // The next piece of the body. False once the reader has stopped (an error, or the first value
    // is complete): the rest need not be read. Waits while the reader is behind.
    bool Feed(std::string_view piece);
    // The body has ended. Waits for the reader, then fills out (only when the whole listing read)
    // and returns the reader's error.
    errors::Error Finish(Response& out);

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The whole body at once, with the same reader.
errors::Error Decode(std::string_view body, Response& out);

}  // namespace filesystem::http
