/*
 * Checks three operations on a tree of Inode nodes: counting its files, walking them with their
 * paths, and printing the tree as text. The trees are built in memory, so no disk is touched. The
 * walk visits children in byte order of their names and drops a name that could lead out of the
 * local folder together with its subtree, so the path lists expected here pin down both the order
 * and the filter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filesystem/inode.h"
#include "tree_builders.h"

namespace {

using filesystem::Inode;
using fstest::dir;
using fstest::file;

// Keeps the paths in the order the walk reports them, so one comparison checks the order as well
// as the set.
std::vector<std::string> walked(const Inode& root, const std::string& start = "") {
    std::vector<std::string> paths;
    filesystem::walkFiles(root, start,
                          [&](const std::string& p, const Inode&) { paths.push_back(p); });
    return paths;
}

TEST(CountFiles, CountsFilesOnly) {
    EXPECT_EQ(dir({}).CountFiles(), 0);
    EXPECT_EQ(file(5).CountFiles(), 1);
    EXPECT_EQ(file(0).CountFiles(), 1);
    EXPECT_EQ(dir({{"a", file(1)}, {"b", dir({{"c", file(2)}, {"d", file(3)}, {"e", dir({})}})}})
                  .CountFiles(),
              3);
    // A node with children is a folder whatever its IsDir says.
    Inode odd = dir({{"x", file(1)}});
    odd.IsDir = false;
    EXPECT_FALSE(odd.isFile());
    EXPECT_EQ(odd.CountFiles(), 1);
}

TEST(WalkFiles, DepthFirstInNameOrder) {
    const Inode root = dir({{"b", dir({{"y", file(1)}, {"x", dir({{"deep", file(2)}})}})},
                            {"a", file(3)},
                            {"c", dir({})}});
    EXPECT_EQ(walked(root), (std::vector<std::string>{"/a", "/b/x/deep", "/b/y"}));
    EXPECT_EQ(walked(root, "/start"),
              (std::vector<std::string>{"/start/a", "/start/b/x/deep", "/start/b/y"}));
    // A file compared on its own has the path it was given.
    EXPECT_EQ(walked(file(1)), (std::vector<std::string>{""}));
}

TEST(WalkFiles, UnsafeNamesAreLeftOutWithEverythingBelow) {
    const Inode root = dir({
        {"", file(1)},
        {".", dir({{"a", file(1)}})},
        {"..", dir({{"escape", file(1)}})},
        {"a/b", file(1)},
        {"..\\x", file(1)},
        {"a\\b", dir({{"c", file(1)}})},
        {"C:", dir({{"x", file(1)}})},
        {"c:d", file(1)},
        {std::string("..\0/x", 5), dir({{"victim", file(1)}})},  // cut at the zero: ".."
        {std::string("a\0", 2), file(1)},
        {"ok", dir({{"..", file(1)}, {"fine", file(1)}})},
        // Odd but harmless names stay.
        {"...", file(1)},
        {".hidden", file(1)},
        {"a..b", file(1)},
        {"caf\xc3\xa9", file(1)},
        {" ", file(1)},
    });
    // The result is in byte order: a space (0x20) sorts before "." (0x2e), which sorts before the
    // letters. Inside "ok" only the ".." entry is dropped; its sibling "fine" stays.
    EXPECT_EQ(walked(root), (std::vector<std::string>{"/ ", "/...", "/.hidden", "/a..b",
                                                      "/caf\xc3\xa9", "/ok/fine"}));
}

TEST(WalkFiles, DeepTreeDoesNotExhaustTheStack) {
    // Built iteratively and torn down level by level: only the walk is under test.
    Inode root;
    Inode* at = &root;
    for (int i = 0; i < 5000; ++i)
        at = &at->Children["d"];
    // After the loop "at" is the deepest node, the only one without children and so the only file.
    // Its path is "/d" 5000 times, 10000 bytes.
    at->Size = 7;
    std::size_t files = 0, length = 0;
    filesystem::walkFiles(root, "", [&](const std::string& p, const Inode& f) {
        ++files;
        length = p.size();
        EXPECT_EQ(f.Size, 7);
    });
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(length, 5000u * 2);
    while (!root.Children.empty()) {
        // The child is moved out before root is assigned, because the assignment frees the map
        // that holds it. Each turn frees one level, so no destructor recurses 5000 deep.
        Inode next = std::move(root.Children.begin()->second);
        root = std::move(next);
    }
}

TEST(String, TheExampleTree) {
    const Inode root = dir({{"a", file(3)}, {"b", dir({{"c", file(5)}})}});
    EXPECT_EQ(root.String(),
              " 0\n"
              "├── a 3\n"
              "└── b 0\n"
              "   └── c 5");
}

TEST(String, ContinuationBarsAndHashes) {
    filesystem::Bytes h16(16);
    for (int i = 0; i < 16; ++i)
        h16[i] = static_cast<std::uint8_t>(i * 17);
    // Upper case sorts before lower case, and the two-byte character after both. A hash of two
    // bytes is padded on the left to 16 hex digits; one of 16 bytes prints as 32.
    const Inode root = dir({
        {"B", dir({{"x", file(1, {0xab, 0x01})}, {"y", dir({{"z", file(2)}})}})},
        {"a", file(10, h16)},
        {"\xc3\xa9", dir({})},
    });
    EXPECT_EQ(root.String(),
              " 0\n"
              "├── B 0\n"
              "|  ├── x 1 - 000000000000ab01\n"
              "|  └── y 0\n"
              "|     └── z 2\n"
              "├── a 10 - 00112233445566778899aabbccddeeff\n"
              "└── \xc3\xa9 0");
    EXPECT_EQ(file(4).String(), " 4");
    EXPECT_EQ(dir({}).String(), " 0");
}

}  // namespace
