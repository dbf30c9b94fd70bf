// Seeded random listings, valid and mangled: reading never crashes, and whatever is read
// only ever yields paths inside the local folder.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "filesystem/http/response.h"
#include "listing_check.h"

namespace {

// Tokens for building and damaging listings: JSON punctuation, keys in mixed case, names the walk
// must drop, and values that strain a reader, such as 1e999, which overflows a double, a lone
// surrogate, and the byte 0xff, which is never valid UTF-8.
const char* const kPieces[] = {
    "{",           "}",           "[",
    "]",           ",",           ":",
    "\"",          "null",        "true",
    "false",       "0",           "-1",
    "1.5",         "1e999",       "\"isDir\"",
    "\"SIZE\"",    "\"hash\"",    "\"Children\"",
    "\"content\"", "\"hasher\"",  "\"..\"",
    "\".\"",       "\"\"",        "\"a/b\"",
    "\"a\\\\b\"",  "\"c:\"",      "\"AAAAAAAAAAAAAAAAAAAAAA==\"",
    "\"\\u0000\"", "\"\\ud800\"", "\xff",
    " ",
};

// Writes a well-formed folder of up to three entries, nesting at most four levels below depth 0.
// The digit after a name is 0 or the entry's index, so a name such as "a0" can come twice in one
// folder.
std::string validListing(std::mt19937& rng, int depth) {
    std::string s = "{\"isDir\":true,\"children\":{";
    const int n = static_cast<int>(rng() % 4);
    for (int i = 0; i < n; ++i) {
        if (i)
            s += ',';
        const char* names[] = {"a", "..", ".", "b/c", "d\\\\e", "f:", "", "g"};
        s += std::string("\"") + names[rng() % 8] + std::to_string(rng() % 2 ? 0 : i) + "\":";
        if (depth < 4 && rng() % 2) {
            s += validListing(rng, depth + 1);
        } else {
            s += "{\"size\":" + std::to_string(rng() % 100) +
                 ",\"hash\":\"AAAAAAAAAAAAAAAAAAAAAA==\"}";
        }
    }
    return s + "}}";
}

std::string mangle(std::string s, std::mt19937& rng) {
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !s.empty(); ++e) {
        // The position may equal the size: insert then appends, erase removes nothing and resize
        // keeps everything. Only the overwrite needs a bounds check of its own.
        const std::size_t at = rng() % (s.size() + 1);
        switch (rng() % 4) {
            case 0:
                s.insert(at, kPieces[rng() % std::size(kPieces)]);
                break;
            case 1:
                s.erase(at, 1 + rng() % 8);
                break;
            case 2:
                if (at < s.size())
                    s[at] = static_cast<char>(rng());
                break;
            case 3:
                s.resize(at);
                break;
        }
    }
    return s;
}

TEST(ListingRandom, MangledListingsAreReadSafely) {
    // A fixed seed makes a failure repeatable, since the standard defines the sequence mt19937
    // produces.
    std::mt19937 rng(1234567);
    int ok = 0;
    for (int i = 0; i < 5000; ++i) {
        std::string body = "{\"hasher\":\"x\",\"content\":" + validListing(rng, 0) + "}";
        if (i % 5)
            body = mangle(std::move(body), rng);
        filesystem::http::Response r;
        const errors::Error err = filesystem::http::Decode(body, r);
        if (err) {
            ASSERT_TRUE(err.Text().starts_with("invalid listing")) << err.Text();
            continue;
        }
        ++ok;
        ASSERT_TRUE(fstest::allPathsSafe(r.Content)) << body;
    }
    // At most 1000 of these come from the unedited bodies (every fifth i), so passing also
    // requires that some edited ones decode.
    EXPECT_GT(ok, 1000);  // the generator really produces readable listings
}

TEST(ListingRandom, RandomBytes) {
    std::mt19937 rng(99);
    for (int i = 0; i < 5000; ++i) {
        std::string body;
        const int pieces = static_cast<int>(rng() % 30);
        for (int p = 0; p < pieces; ++p)
            body += kPieces[rng() % std::size(kPieces)];
        filesystem::http::Response r;
        (void)filesystem::http::Decode(body, r);
        // Checked after a failed read too: the record then still holds its default root, whose
        // only path is "".
        ASSERT_TRUE(fstest::allPathsSafe(r.Content));
    }
}

}  // namespace
