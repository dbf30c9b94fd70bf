/*
 * Tests the reading of a JSON listing into a Response, both from a whole body with Decode and
 * piece by piece with a Decoder, which is fed until it refuses or the input ends and is then
 * finished. Two helpers carry most cases: one expects success and returns the record, the other
 * expects failure, checks that the record was left alone and returns the message. The later tests
 * cover the limits on nesting, entries, total size and long runs, each from both sides where that
 * matters: just allowed and just refused.
 */
#include "filesystem/http/response.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using filesystem::Bytes;
using filesystem::http::Decode;
using filesystem::http::Response;

// 16 bytes 00 11 22 ... ff in Base64.
constexpr const char* kHash = "ABEiM0RVZneImaq7zN3u/w==";
// Multiplying by 17 repeats the hex digit: 1 gives 0x11 and 15 gives 0xff, the largest value a
// byte holds.
Bytes hashBytes() {
    Bytes b(16);
    for (int i = 0; i < 16; ++i)
        b[i] = static_cast<std::uint8_t>(i * 17);
    return b;
}

Response decodeOk(const std::string& body) {
    Response r;
    const errors::Error err = Decode(body, r);
    EXPECT_FALSE(err) << err.Text() << "\nbody: " << body.substr(0, 200);
    return r;
}

std::string decodeErr(const std::string& body) {
    Response r;
    // A marker value: a reader that filled the record while parsing would overwrite it before the
    // error came up.
    r.Hasher = "untouched";
    const errors::Error err = Decode(body, r);
    EXPECT_TRUE(err) << body;
    EXPECT_EQ(r.Hasher, "untouched") << "a failed read leaves the record as it was";
    return err.Text();
}

TEST(Decode, TheListingOfOneFolder) {
    const Response r =
        decodeOk(std::string(R"({"hasher":"murmur3-sparse","content":{"isDir":true,)") +
                 R"("children":{"Images":{"isDir":true,"children":{"frame_0001.png":)" +
                 R"({"size":123456,"hash":")" + kHash + R"("}}}}}})");
    EXPECT_EQ(r.Hasher, "murmur3-sparse");
    EXPECT_TRUE(r.Content.IsDir);
    ASSERT_EQ(r.Content.Children.count("Images"), 1u);
    const auto& images = r.Content.Children.at("Images");
    EXPECT_TRUE(images.IsDir);
    const auto& frame = images.Children.at("frame_0001.png");
    EXPECT_FALSE(frame.IsDir);
    EXPECT_TRUE(frame.isFile());
    EXPECT_EQ(frame.Size, 123456);
    EXPECT_EQ(frame.Hash, hashBytes());
    EXPECT_EQ(r.Content.CountFiles(), 1);
}

TEST(Decode, KeysIgnoreCaseAndUnknownKeysAreSkipped) {
    // The unknown member holds a "size" of the wrong type, which would be an error in a node that
    // is read. Its acceptance shows that skipped values are not checked as nodes.
    const Response r = decodeOk(std::string(R"({"HASHER":"h","Extra":[1,{"a":[[]]}],"Content":{)") +
                                R"("IsDir":true,"unknown":{"children":{"x":{"size":"nope"}}},)" +
                                R"("Children":{"f":{"SIZE":5,"Hash":")" + kHash +
                                R"(","isdir":false,"mtime":1.5,"owner":null},"g":{"sIzE":7}}}})");
    EXPECT_EQ(r.Hasher, "h");
    EXPECT_TRUE(r.Content.IsDir);
    ASSERT_EQ(r.Content.Children.size(), 2u);
    EXPECT_EQ(r.Content.Children.at("f").Size, 5);
    EXPECT_EQ(r.Content.Children.at("f").Hash, hashBytes());
    EXPECT_EQ(r.Content.Children.at("g").Size, 7);
}

TEST(Decode, MissingMembersStayEmpty) {
    // An absent member and a null one are treated alike, and a body of just null gives an empty
    // record. Without isDir or children the root counts as one file, so an empty folder must say
    // isDir to count as none.
    Response r = decodeOk("{}");
    EXPECT_EQ(r.Hasher, "");
    EXPECT_EQ(r.Content.CountFiles(), 1);  // an empty node reads as a file of size 0
    r = decodeOk(R"({"content":{"isDir":true}})");
    EXPECT_EQ(r.Content.CountFiles(), 0);
    r = decodeOk(R"({"content":{"isDir":true,"children":{}}})");
    EXPECT_EQ(r.Content.CountFiles(), 0);
    r = decodeOk(
        R"({"hasher":null,"content":{"size":null,"hash":null,"children":null,"isDir":null}})");
    EXPECT_EQ(r.Content.Size, 0);
    r = decodeOk("null");
    EXPECT_EQ(r.Hasher, "");
    r = decodeOk(R"({"content":{"hash":""}})");
    EXPECT_TRUE(r.Content.Hash.empty());
}

TEST(Decode, OnlyTheFirstValueIsRead) {
    EXPECT_EQ(decodeOk(R"({"hasher":"a"} {"hasher":"b"})").Hasher, "a");
    EXPECT_EQ(decodeOk(R"({"hasher":"a"}garbage)").Hasher, "a");
    EXPECT_EQ(decodeOk("  \n{\"hasher\":\"a\"}\n\n").Hasher, "a");
}

TEST(Decode, RepeatedNamesKeepTheLast) {
    // The later entry replaces the whole node and is not merged into it: the size becomes 2 and
    // the first entry's hash is gone.
    const Response r = decodeOk(R"({"content":{"children":{"a":{"size":1,"hash":")" +
                                std::string(kHash) + R"("},"a":{"size":2}}}})");
    ASSERT_EQ(r.Content.Children.size(), 1u);
    EXPECT_EQ(r.Content.Children.at("a").Size, 2);
    EXPECT_TRUE(r.Content.Children.at("a").Hash.empty());
}

TEST(Decode, HostileNamesAreReadAsTheyAre) {
    // Reading keeps them; the walk leaves them out (see the walk and comparison tests).
    const Response r =
        decodeOk(R"({"content":{"children":{"..":{"children":{"x":{"size":1}}},)"
                 R"("a\\b":{"size":1},"a/b":{"size":1},"":{"size":1},"\u0000":{"size":1}}}})");
    EXPECT_EQ(r.Content.Children.size(), 5u);
    // The length is given because a plain "\0" literal would make an empty string, which is
    // another of the five names.
    EXPECT_EQ(r.Content.Children.count(std::string("\0", 1)), 1u);
}

TEST(Decode, BadInputIsAClearError) {
    // The wanted text is the start of the message, so the parser's own wording after it may vary.
    // Errors inside the tree name the node by its path: "b" within "A" is "content/A/b". The
    // out-of-range size is 2 to the power 63, one more than a signed 64-bit number can hold, while
    // 1e400 already fails as a number in the parser.
    const struct {
        std::string body, want;
    } cases[] = {
        {"",
         "invalid listing: parse error at line 1, column 1: syntax error while parsing value - "
         "unexpected end of input; expected '[', '{', or a literal"},
        {"<html>502</html>",
         "invalid listing: parse error at line 1, column 1: syntax error while parsing value - "
         "invalid literal; last read: '<'"},
        {R"({"content":{"size":1)", "invalid listing: "},
        {"[]", "invalid listing: the listing must be an object, not an array"},
        {"\"text\"", "invalid listing: the listing must be an object, not a string"},
        {"42", "invalid listing: the listing must be an object, not a number"},
        {R"({"hasher":5})", "invalid listing: \"hasher\" must be a string, not a number"},
        {R"({"content":[]})", "invalid listing: \"content\" must be an object, not an array"},
        {R"({"content":"x"})", "invalid listing: \"content\" must be an object, not a string"},
        {R"({"content":{"isDir":"true"}})",
         "invalid listing: content: \"isDir\" must be a boolean, not a string"},
        {R"({"content":{"isDir":1}})",
         "invalid listing: content: \"isDir\" must be a boolean, not a number"},
        {R"({"content":{"children":{"A":{"size":"12"}}}})",
         "invalid listing: content/A: \"size\" must be a number, not a string"},
        {R"({"content":{"children":{"A":{"children":{"b":{"size":1.5}}}}}})",
         "invalid listing: content/A/b: \"size\" must be a whole number"},
        {R"({"content":{"size":-1}})", "invalid listing: content: \"size\" must not be negative"},
        {R"({"content":{"size":9223372036854775808}})",
         "invalid listing: content: \"size\" is out of range"},
        {R"({"content":{"size":1e400}})", "invalid listing: number overflow parsing '1e400'"},
        {R"({"content":{"hash":16}})",
         "invalid listing: content: \"hash\" must be a string, not a number"},
        {R"({"content":{"children":[]}})",
         "invalid listing: content: \"children\" must be an object, not an array"},
        {R"({"content":{"children":{"x":5}}})",
         "invalid listing: content/x must be an object, not a number"},
        {R"({"content":{"children":{"x":"file"}}})",
         "invalid listing: content/x must be an object, not a string"},
    };
    for (const auto& c : cases) {
        const std::string got = decodeErr(c.body);
        EXPECT_TRUE(got.starts_with(c.want)) << "body " << c.body << "\n got: " << got;
    }
}

TEST(Decode, HashIsStandardBase64) {
    // Four characters carry three bytes: "+/+/" is 62, 63, 62, 63, whose 24 bits are fb ff bf.
    // Padding is required and may only end the text, so "AA==AA==" is refused. A line break
    // between groups is skipped, but a space is not. The "\\n" here is a JSON escape that becomes
    // a real line break once the string is read.
    const struct {
        const char* text;
        bool ok;
        Bytes want;
    } cases[] = {
        {"AA==", true, {0}},
        {"AAE=", true, {0, 1}},
        {"AAEC", true, {0, 1, 2}},
        {"+/+/", true, {0xfb, 0xff, 0xbf}},
        {"AAEC\\nAA==", true, {0, 1, 2, 0}},  // line breaks are skipped
        {"AA", false, {}},                    // padding missing
        {"AAE", false, {}},
        {"AA=", false, {}},
        {"A===", false, {}},
        {"=AAA", false, {}},
        {"AA=A", false, {}},
        {"AA==AA==", false, {}},
        {"-_-_", false, {}},  // the URL alphabet is not the standard one
        {"AA ==", false, {}},
        {"AA\\u00e9=", false, {}},
    };
    for (const auto& c : cases) {
        Response r;
        const errors::Error err =
            Decode(std::string(R"({"content":{"hash":")") + c.text + "\"}}", r);
        EXPECT_EQ(!err, c.ok) << c.text << " " << err.Text();
        if (c.ok) {
            EXPECT_EQ(r.Content.Hash, c.want) << c.text;
        } else {
            EXPECT_TRUE(err.Text().starts_with(
                "invalid listing: content: \"hash\": illegal base64 data at input byte "))
                << err.Text();
        }
    }
}

// Gives levels + 1 nodes: the root and the folders below it make up the levels, and the file is
// one more.
std::string nested(std::size_t levels) {
    std::string body = R"({"content":)";
    for (std::size_t i = 0; i < levels; ++i)
        body += R"({"isDir":true,"children":{"d":)";
    body += R"({"size":1})";
    for (std::size_t i = 0; i < levels; ++i)
        body += "}}";
    return body + "}";
}

TEST(Decode, DeepNestingIsBounded) {
    Response r = decodeOk(nested(999));  // 1000 nodes deep: the root, 998 folders, a file
    EXPECT_EQ(r.Content.CountFiles(), 1);
    // Each level below the root's children is indented by three spaces, as each folder is the last
    // of its siblings. The file has 998 folders between itself and the root.
    EXPECT_TRUE(r.Content.String().ends_with("\n" + std::string(998 * 3, ' ') + "└── d 1"));
    // One folder more makes 1001 nodes. The body with 200000 levels must give the same message
    // rather than exhaust the stack.
    EXPECT_EQ(decodeErr(nested(1000)), "invalid listing: folders nested deeper than 1000 levels");
    EXPECT_EQ(decodeErr(nested(200000)), "invalid listing: folders nested deeper than 1000 levels");
    // Deep nesting inside an unknown member is skipped without cost.
    std::string skipped =
        R"({"extra":)" + std::string(200000, '[') + std::string(200000, ']') + R"(,"hasher":"h"})";
    // These 400000 brackets are well below the 1 MiB allowed between two values, and the nesting
    // limit applies to folders alone.
    EXPECT_EQ(decodeOk(skipped).Hasher, "h");
}

TEST(Decode, AHundredThousandEntries) {
    std::string body = R"({"content":{"isDir":true,"children":{)";
    for (int i = 0; i < 100000; ++i) {
        if (i)
            body += ',';
        body += "\"frame_" + std::to_string(i) + ".exr\":{\"size\":" + std::to_string(i) +
                ",\"hash\":\"" + kHash + "\"}";
    }
    body += "}}}";
    const Response r = decodeOk(body);
    EXPECT_EQ(r.Content.CountFiles(), 100000);
    EXPECT_EQ(r.Content.Children.at("frame_99999.exr").Size, 99999);
}

// Read piece by piece, as the body arrives, the listing gives the same tree and the same errors.
TEST(Decoder, PiecesGiveTheSameResultAsTheWholeBody) {
    // The bodies cover a listing with trailing text, a value that is refused, an input that breaks
    // off, and no input at all, where Finish is called without a single Feed.
    const std::string bodies[] = {
        std::string(R"({"hasher":"h","content":{"children":{"a b":{"size":3,"hash":")") + kHash +
            R"("},"d":{"isDir":true,"children":{"e":{"size":1}}}}}} trailing)",
        R"({"content":{"children":{"a":{"size":-1}}}})",
        R"({"content":)",
        "",
    };
    for (const std::string& body : bodies) {
        // One byte at a time splits each key, number and escape. The last size exceeds the body,
        // so it arrives in one piece.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, body.size() + 1}) {
            filesystem::http::Decoder decoder;
            for (std::size_t at = 0; at < body.size(); at += piece) {
                // The empty piece after each real one must change nothing; in particular it must
                // not be taken for the end of the input.
                if (!decoder.Feed(std::string_view(body).substr(at, piece)) || !decoder.Feed({}))
                    break;
            }
            Response pieces;
            const errors::Error err = decoder.Finish(pieces);
            Response whole;
            const errors::Error wholeErr = Decode(body, whole);
            EXPECT_EQ(err ? err.Text() : "", wholeErr ? wholeErr.Text() : "") << body;
            EXPECT_EQ(pieces.Content.String(), whole.Content.String()) << body;
            EXPECT_EQ(pieces.Hasher, whole.Hasher) << body;
        }
    }
}

TEST(Decoder, StopsTakingPiecesOnceTheListingIsComplete) {
    filesystem::http::Decoder decoder;
    EXPECT_TRUE(decoder.Feed(R"({"content":{"size":2}})"));
    bool refused = false;
    // The refusal need not come at once, so up to 1000 pieces of blanks are offered. It is no
    // error: Finish still succeeds below.
    for (int i = 0; i < 1000 && !refused; ++i)
        refused = !decoder.Feed(std::string(64 * 1024, ' '));
    EXPECT_TRUE(refused);
    Response r;
    EXPECT_FALSE(decoder.Finish(r));
    EXPECT_EQ(r.Content.Size, 2);
}

// A small compressed body can expand to gigabytes of one value, or of brackets without a value in
// between: the listing is refused within its first megabytes, before the reader's buffers grow
// with it.
TEST(Decoder, EndlessRunsAreRefusedEarly) {
    const std::string string = "listing too large: a string longer than 1 MiB";
    const std::string number = "listing too large: a number longer than 1 MiB";
    const std::string brackets =
        "listing too large: more than 1 MiB of brackets between two values";
    const struct {
        // Each filler extends its run without ending it: the escaped quote keeps the string open,
        // and "{}," or blanks between brackets bring no value that would start the count again.
        std::string prefix, filler, want;
    } cases[] = {
        {R"({"hasher":")", "a", string},
        {R"({"content":{"isDir":true,"children":{")", "frame", string},  // a name
        {R"({"extra":")", "\\\"", string},                               // in a skipped member
        {R"({"content":{"size":1)", "0", number},
        {R"({"extra":-1)", "9", number},
        {R"({"extra":)", "[", brackets},
        {R"({"extra":[)", "{},", brackets},
        {R"({"extra":)", "[ \n", brackets},
    };
    constexpr std::size_t kMost = 16 << 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix + c.filler);
        std::string piece;
        while (piece.size() < 64 * 1024)
            piece += c.filler;
        filesystem::http::Decoder decoder;
        std::size_t fed = 0;
        bool refused = !decoder.Feed(c.prefix);
        // The step also runs for the refused piece, so fed includes it. Without a refusal the loop
        // ends at 16 MiB and the check below fails.
        for (; !refused && fed < kMost; fed += piece.size())
            refused = !decoder.Feed(piece);
        EXPECT_LT(fed, std::size_t{4} << 20) << "still reading after " << (fed >> 20) << " MiB";
        Response r;
        const errors::Error err = decoder.Finish(r);
        EXPECT_EQ(err ? err.Text().substr(0, 200) : "", c.want);

        std::string body = c.prefix;
        while (body.size() < (3u << 20))
            body += piece;
        // The body is also cut off in mid-value, but the limit is reached first, so its message
        // wins over a parse error.
        EXPECT_EQ(decodeErr(body).substr(0, 200), c.want);
    }
}

// Blanks mean nothing however many there are: a listing padded with megabytes of them reads, and
// the message of an error after them quotes none of them.
TEST(Decode, LongRunsOfBlanksAreLeftOut) {
    std::string blanks;
    while (blanks.size() < (8u << 20))
        blanks += " \n\t\r    ";
    // The blanks exceed 1 MiB on both sides of a key, so they cannot be counted towards the limit
    // on a run of brackets.
    const Response r =
        decodeOk(R"({"hasher":"h",)" + blanks + R"("content":)" + blanks + R"({"size":1}})");
    EXPECT_EQ(r.Hasher, "h");
    EXPECT_EQ(r.Content.Size, 1);

    const std::string err = decodeErr(R"({"content":)" + blanks + "nope}");
    EXPECT_TRUE(err.starts_with("invalid listing: parse error at line ")) << err.substr(0, 200);
    EXPECT_LT(err.size(), 1000u);
}

// The limits leave real listings alone: long names, and the blanks and brackets of a listing
// indented for reading at the deepest nesting allowed.
TEST(Decode, LongNamesAndDeepIndentedListingsRead) {
    const std::size_t kMaxName = (1 << 20) - 1;  // with its opening quote: 1 MiB
    const std::string name(kMaxName, 'n');
    Response r =
        decodeOk(R"({"content":{"isDir":true,"children":{")" + name + R"(":{"size":1}}}})");
    EXPECT_EQ(r.Content.Children.count(name), 1u);
    // One more "n" takes the name past the limit, so the refusal starts right after the longest
    // name accepted above.
    EXPECT_EQ(decodeErr(R"({"content":{"isDir":true,"children":{")" + name + R"(n":{}}}})"),
              "listing too large: a string longer than 1 MiB");

    // Each folder nests two objects and each of these adds four spaces, so the text grows with the
    // square of the depth. The check after it makes sure that the blanks really exceed the limits
    // set for other runs.
    const std::string indented = nlohmann::json::parse(nested(999)).dump(4);
    ASSERT_GT(indented.size(), 8u << 20);
    r = decodeOk(indented);
    EXPECT_EQ(r.Content.CountFiles(), 1);
    EXPECT_EQ(r.Content.String(), decodeOk(nested(999)).Content.String());
}

TEST(Decode, SizesMustAddUpWithin64Bits) {
    const std::string max = std::to_string(std::numeric_limits<std::int64_t>::max());
    // The second file has no size and adds 0, so the sum is exactly the largest value allowed.
    EXPECT_EQ(decodeOk(R"({"content":{"children":{"a":{"size":)" + max + R"(},"b":{}}}})")
                  .Content.Children.size(),
              2u);
    // Folder sizes are not used, so they do not count.
    decodeOk(R"({"content":{"size":)" + max + R"(,"children":{"a":{"size":1}}}})");
    // One byte more is refused, even though the two files are in different folders: the sum runs
    // over the whole tree.
    EXPECT_EQ(decodeErr(R"({"content":{"children":{"a":{"size":)" + max +
                        R"(},"d":{"children":{"b":{"size":1}}}}}})"),
              "invalid listing: the file sizes add up to more than " + max + " bytes");
}

TEST(Decode, EntriesAreBounded) {
    std::string body = R"({"content":{"children":{)";
    // Each further entry takes 7 bytes, so 8 per entry is enough for the body. All have the same
    // name, which keeps the tree at one child and shows that entries are counted as they are read,
    // not by what remains.
    body.reserve(body.size() + 8 * filesystem::http::kMaxListingEntries);
    for (std::int64_t i = 0; i < filesystem::http::kMaxListingEntries; ++i)
        body += i ? R"(,"a":{})" : R"("a":{})";
    EXPECT_EQ(decodeErr(body + "}}}"), "listing too large: more than 4000000 entries");
    // Cuts off the last 7 bytes, one comma and one entry. Before that the root made the total one
    // too many.
    body.resize(body.size() - 7);  // with the root, exactly at the limit
    EXPECT_EQ(decodeOk(body + "}}}").Content.Children.size(), 1u);
}

}  // namespace
