// Seeded random patterns and texts checked against a plain reference matcher.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "glob/glob.h"
#include "glob_reference.h"

namespace {

// Draws a length from 0 to maxLen inclusive, then one byte per position. The alphabet is a C
// string and must not be empty, since its length is the divisor.
std::string randomText(std::mt19937& rng, const char* alphabet, std::size_t maxLen) {
    const std::size_t len = rng() % (maxLen + 1);
    const std::size_t n = std::char_traits<char>::length(alphabet);
    std::string s;
    for (std::size_t i = 0; i < len; ++i)
        s += alphabet[rng() % n];
    return s;
}

TEST(MatcherRandom, AgreesWithTheReference) {
    std::mt19937 rng(20240611);
    for (int i = 0; i < 20000; ++i) {
        // So few distinct characters in such short strings make matches and overlapping parts
        // frequent.
        const std::string pattern = randomText(rng, "ab*/", 8);
        const glob::Matcher m(pattern);
        for (int j = 0; j < 10; ++j) {
            const std::string text = randomText(rng, "ab/", 10);
            ASSERT_EQ(m(text), globtest::referenceMatch(pattern, text))
                << "pattern \"" << pattern << "\" text \"" << text << "\"";
        }
    }
}

TEST(MatcherRandom, ArbitraryBytesNeverBreakIt) {
    std::mt19937 rng(7);
    std::string alphabet;
    // Starts at 1 because a zero byte would end the alphabet when it is passed as c_str().
    for (int c = 1; c < 256; ++c)
        alphabet += static_cast<char>(c);
    for (int i = 0; i < 5000; ++i) {
        std::string pattern = randomText(rng, alphabet.c_str(), 30);
        // Guarantees a star, so the pattern is never tested by plain equality; the + 1 allows the
        // end position and keeps an empty pattern valid.
        pattern.insert(rng() % (pattern.size() + 1), "*");
        const glob::Matcher m(pattern);
        const std::string text = randomText(rng, alphabet.c_str(), 60);
        ASSERT_EQ(m(text), globtest::referenceMatch(pattern, text));
    }
}

}  // namespace
