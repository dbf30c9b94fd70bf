/*
 * Checks that parseBoundedJson() reads the same values as the plain nlohmann parser down to
 * kMaxJsonDepth levels and throws JsonTooDeepError below that. nested() builds texts of an exact
 * depth, and parse() hands them over as a pointer range. Text that is malformed or unfinished has
 * to fail as a parse error even when it is also too deep.
 */
#include "base/boundedjson.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Json = nlohmann::ordered_json;

// depth levels of alternating arrays and objects ({"k":[{"k":[...]}]}) around a leaf of 1,
// starting with an object when objectFirst.
std::string nested(int depth, bool objectFirst, bool arraysOnly = false) {
    std::string open;
    std::string close;
    for (int level = 0; level < depth; ++level) {
        // With objectFirst, levels 0, 2, 4 and so on are objects; without it they are arrays.
        // nested(3, true) gives {"k":[{"k":1}]}.
        const bool object = !arraysOnly && (level % 2 == 0) == objectFirst;
        open += object ? R"({"k":)" : "[";
        // Closers go in front of the earlier ones, because the innermost level has to close first.
        close.insert(0, object ? "}" : "]");
    }
    return open + "1" + close;
}

Json parse(const std::string& text) {
    return parseBoundedJson(text.data(), text.data() + text.size());
}

}  // namespace

TEST(BoundedJson, NestingUpToTheLimitIsReadAndDeeperIsRefused) {
    struct Case {
        const char* what;
        std::string text;
        bool refused;
    };
    const std::string insideStrings(100000, '[');
    // An enclosing array counts as a level too: around a part of kMaxJsonDepth levels it makes one
    // too many, around parts of kMaxJsonDepth - 1 it just fits. Siblings do not add up.
    const Case cases[] = {
        {"a number", "3", false},
        {"an empty object", "{}", false},
        {"arrays at the limit", nested(kMaxJsonDepth, false, true), false},
        {"arrays one past it", nested(kMaxJsonDepth + 1, false, true), true},
        {"objects and arrays at the limit", nested(kMaxJsonDepth, true), false},
        {"objects and arrays one past it", nested(kMaxJsonDepth + 1, true), true},
        {"arrays and objects one past it", nested(kMaxJsonDepth + 1, false), true},
        {"the deep part beside a shallow one",
         "[1," + nested(kMaxJsonDepth, true) + R"(,{"a":[]}])", true},
        {"many siblings, each within the limit",
         "[" + nested(kMaxJsonDepth - 1, true) + "," + nested(kMaxJsonDepth - 1, false) + "]",
         false},
        {"brackets inside strings are no nesting",
         R"({"a":")" + insideStrings + R"(","b":["]]]{{{"]})", false},
        {"100,000 levels in 200 kB", nested(100000, false, true), true},
        {"100,000 levels of objects and arrays", nested(100000, true), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.refused) {
            EXPECT_THROW(parse(c.text), JsonTooDeepError);
        } else {
            // The unbounded parser gives the expected value, so the depth check may not change
            // what is read.
            EXPECT_EQ(parse(c.text), Json::parse(c.text));
        }
    }
}

TEST(BoundedJson, TextThatIsNotJsonFailsAsTheParserSaysAndAnUnfinishedOneAtItsEnd) {
    // Not JSON at all: where it goes wrong, even when it is already too deep there.
    const std::string wrong = std::string(200, '[') + "x" + std::string(200, ']');
    try {
        parse(wrong);
        FAIL() << "accepted";
    } catch (const Json::parse_error& e) {
        // Byte positions count from 1: the 200 brackets are bytes 1 to 200, and the "x" is byte
        // 201.
        EXPECT_EQ(e.byte, 201u);
    }
    // Unfinished (a request still arriving): past its end, although it is already too deep, so
    // that whoever reads it can wait for the rest.
    const std::string unfinished = std::string(100000, '[') + "1]]";
    try {
        parse(unfinished);
        FAIL() << "accepted";
    } catch (const Json::parse_error& e) {
        // The end of the input is reported one past the last byte: the text has 100,003 bytes, so
        // the position is 100,004.
        EXPECT_EQ(e.byte, unfinished.size() + 1);
    }
    const QByteArray empty;
    EXPECT_THROW(parseBoundedJson(empty), Json::parse_error);
}

TEST(BoundedJson, TheRefusalSaysWhatTheLimitIs) {
    try {
        // The template argument selects nlohmann's unordered type, which has to keep the same
        // limit.
        parseBoundedJson<nlohmann::json>(QByteArray::fromStdString(nested(500, true)));
        FAIL() << "accepted";
    } catch (const JsonTooDeepError& e) {
        EXPECT_STREQ(e.what(), "The JSON is nested deeper than 128 levels of arrays and objects");
    }
}
