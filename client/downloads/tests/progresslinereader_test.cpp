/*
 * Checks how output arriving in arbitrary chunks is put back together into lines. A call to feed()
 * returns at most one line, the newest one completed by that chunk, and holds the unfinished tail
 * for the next call. hasPending() and clear() act on that tail, whose length is limited.
 */
#include "downloads/progresslinereader.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using Reads = std::vector<QByteArray>;
using Lines = std::vector<std::optional<QByteArray>>;

// One reader serves all the reads, so a tail left by one chunk carries into the next.
Lines feedAll(const Reads& reads) {
    ProgressLineReader reader;
    Lines lines;
    for (const QByteArray& chunk : reads)
        lines.push_back(reader.feed(chunk));
    return lines;
}

TEST(ProgressLineReader, KeepsTheNewestCompleteLineOfEachRead) {
    struct Case {
        const char* name;
        Reads reads;
        Lines lines;  // what each read gives
    };
    // nullopt means that no line was completed, while an empty array is a completed empty line:
    // "\n" gives the latter, an empty read the former.
    const std::vector<Case> cases = {
        {"one line", {"{\"a\":1}\n"}, {"{\"a\":1}"}},
        {"two lines in one read", {"{\"a\":1}\n{\"a\":2}\n"}, {"{\"a\":2}"}},
        {"cut in two", {"{\"a\":", "1}\n"}, {std::nullopt, "{\"a\":1}"}},
        {"cut in three", {"{\"a\"", ":", "1}\n"}, {std::nullopt, std::nullopt, "{\"a\":1}"}},
        {"a line and the start of the next",
         {"{\"a\":1}\n{\"a\"", ":2}\n"},
         {"{\"a\":1}", "{\"a\":2}"}},
        {"cut right before the line break", {"{\"a\":1}", "\n"}, {std::nullopt, "{\"a\":1}"}},
        {"a lone line break ends an empty line", {"\n"}, {""}},
        {"an empty line after a line", {"x\n\n"}, {""}},
        {"carriage return dropped", {"{\"a\":1}\r\n"}, {"{\"a\":1}"}},
        {"nothing", {""}, {std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feedAll(c.reads), c.lines);
    }
}

TEST(ProgressLineReader, ClearForgetsAnUnfinishedLine) {
    ProgressLineReader reader;
    EXPECT_FALSE(reader.feed("{\"a\":").has_value());
    EXPECT_TRUE(reader.hasPending());
    reader.clear();
    EXPECT_FALSE(reader.hasPending());
    EXPECT_EQ(reader.feed("{\"b\":2}\n"), QByteArray("{\"b\":2}"));
}

TEST(ProgressLineReader, AnEndlessLineIsHandedBackInsteadOfGrowing) {
    ProgressLineReader reader;
    const QByteArray block(ProgressLineReader::kMaxPending, 'x');
    // Exactly kMaxPending bytes are still held; one more returns the whole run without a line
    // break and empties the reader.
    EXPECT_FALSE(reader.feed(block).has_value());
    const std::optional<QByteArray> overlong = reader.feed("y");
    ASSERT_TRUE(overlong.has_value());
    EXPECT_EQ(overlong->size(), ProgressLineReader::kMaxPending + 1);
    EXPECT_FALSE(reader.hasPending());
    EXPECT_EQ(reader.feed("{}\n"), QByteArray("{}"));
}

}  // namespace
