/*
 * Checks the compiled matcher against hand-written expectations, one pattern and text at a time.
 * The table groups its rows by the number of stars, then covers characters that other glob
 * dialects treat as special, and escaped paths. A separate test checks that a copied matcher keeps
 * working after its source is overwritten.
 */
#include "glob/glob.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    // Both strings reach the matcher as string views measured up to the terminating zero, so a row
    // cannot contain a zero byte.
    const char* pattern;
    const char* text;
    bool want;
};

TEST(Matcher, Table) {
    // For "a*bc*c" on "abc", the suffix takes the last byte and leaves "ab", where "bc" is not
    // found. On "abcc" it leaves "abc", and "bc" at index 1 starts right after the prefix.
    const Case cases[] = {
        // One star alone matches everything, the empty text included.
        {"*", "", true},
        {"*", "/any/thing.png", true},
        // No star: equality.
        {"", "", true},
        {"", "a", false},
        {"/a.png", "/a.png", true},
        {"/a.png", "/a.pn", false},
        {"/a.png", "/a.pngx", false},
        // One star.
        {"*.png", "/x/y.png", true},
        {"*.png", "/x/y.pngx", false},
        {"/take2_*", "/take2_", true},
        {"/take2_*", "/take1_a", false},
        {"ab*ba", "aba", true},  // prefix and suffix tested independently
        {"ab*ba", "ab", false},
        {"/a*a", "/a", true},
        {"/a*a", "/b", false},
        // Several stars.
        {"a*b*c", "abc", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "acb", false},
        {"a*b*c*d", "abxcd", true},
        {"a*b*c*d", "acbd", false},
        {"a*bc*c", "abc", false},  // the infix may not overlap the suffix
        {"a*bc*c", "abcc", true},
        {"ab*b*c", "abc", false},  // nor the prefix
        {"ab*b*c", "abbc", true},
        {"a**b", "ab", true},  // consecutive stars: like a*b
        {"a**b", "aXb", true},
        {"a**a", "a", true},
        {"**", "", true},
        {"***", "xyz", true},
        {"*x*", "x", true},
        {"*x*", "", false},
        {"*x*y*", "yx", false},
        {"*x*y*", "axbyc", true},
        {"*a*a*", "aa", true},
        {"*aa*aa*", "aaa", false},
        {"*aa*aa*", "aaaa", true},
        // Bytes only: case, "?", "[", "\\" and "/" are ordinary.
        {"*.PNG", "/x.png", false},
        {"/a?c", "/abc", false},
        {"/a?c", "/a?c", true},
        {"/[ab]*", "/[ab]x", true},
        {"/[ab]*", "/a", false},
        {"\\*", "\\x", true},
        {"*", "\xff\xfe", true},
        {"*\xc3\xa9", "/caf\xc3\xa9", true},
        // How the downloader uses it: leading "/" against escaped remote paths.
        {"/*", "/a/b/c.exr", true},
        {"/*.png", "/deep/down/f.png", true},
        {"/take2_*.png", "/take2_x.png", true},
        {"/take2_*.png", "/take2_shot/sub/f.png", true},
        {"/take2_*.png", "/other/take2_x.png", false},
        {"/Images/camera1/*", "/Images/camera1/f.exr", true},
        {"/Images/camera1/*", "/Images/camera2/f.exr", false},
        {"/*/beauty/*.exr", "/shot/beauty/f.exr", true},
        {"/*/beauty/*.exr", "/beauty/f.exr", false},
        {"/frame 1*", "/frame%201.png", false},
        {"/frame%201*", "/frame%201.png", true},
    };
    // EXPECT lets the remaining rows run after a mismatch, so the message names the pattern and
    // text.
    for (const Case& c : cases) {
        const glob::Matcher m(c.pattern);
        EXPECT_EQ(m(c.text), c.want) << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
    }
}

// The pattern has a prefix, an infix and a suffix, so the copy must hold all three itself once m
// is replaced by an exact match for "x".
TEST(Matcher, CopiesMatchAlike) {
    glob::Matcher m("/a*b*c");
    const glob::Matcher copy = m;
    m = glob::Matcher("x");
    EXPECT_TRUE(copy("/aXbYc"));
    EXPECT_FALSE(m("/aXbYc"));
}

}  // namespace
