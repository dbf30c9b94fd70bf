/*
 * Checks the helpers that read HTTP text: status phrases, dates, the file name in a
 * Content-Disposition header, the last element of a path, and the parts of a URL. Most tests walk
 * a table of literal cases and print the input of a failing row. Where a helper returns an
 * optional, the tables keep a missing or malformed value (nullopt) apart from a present one that
 * is empty or zero.
 */
#include "graber/http_text.h"

#include <gtest/gtest.h>

namespace graber {
namespace {

TEST(StatusText, StandardReasonPhrases) {
    EXPECT_EQ(StatusText(200), "OK");
    EXPECT_EQ(StatusText(404), "Not Found");
    EXPECT_EQ(StatusText(416), "Requested Range Not Satisfiable");
    EXPECT_EQ(StatusText(503), "Service Unavailable");
    EXPECT_EQ(StatusText(599), "");
}

// Accepts a single date layout with some slack: names in any case, a one-digit hour, and a
// fraction of a second that is dropped. The zone must be GMT with nothing after it, and the day
// must exist: November has 30 days, and 2100 is no leap year because it divides by 100 but not by
// 400.
TEST(ParseHTTPDate, ReadsOnlyTheHTTPForm) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    };
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Tue, 29 Feb 2000 23:59:59 GMT", 951868799},
        {"sun, 06 nov 1994 08:49:37 GMT", 784111777},  // names in any case
        {"Sun, 06 Nov 1994 8:49:37 GMT", 784111777},   // a one-digit hour
        {"Sun, 06 Nov 1994 08:49:37.25 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},  // RFC 850
        {"Sun Nov  6 08:49:37 1994", std::nullopt},        // asctime
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
        {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Mon, 29 Feb 2100 00:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseHTTPDate(c.text), c.seconds) << c.text;
}

// The extended form (filename*) wins over the plain one, and numbered pieces are joined in order,
// so "long" and "name.png" give longname.png. In a quoted value a backslash is removed only before
// a character that needs it, as in q\"uote, while the backslashes of C:\dir\f.png stay. An empty
// quoted name is still a name and comes back as "".
TEST(ContentDisposition, FilenameParameter) {
    struct Case {
        const char* header;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"attachment; filename=frame_0001.png", "frame_0001.png"},
        {"attachment; filename=\"a b.png\"", "a b.png"},
        {"Attachment; FILENAME=\"x.png\"", "x.png"},
        {"attachment; filename=\"q\\\"uote.png\"", "q\"uote.png"},
        {"attachment; filename=\"C:\\dir\\f.png\"", "C:\\dir\\f.png"},
        {"attachment; filename*=UTF-8''%C3%A9t%C3%A9.png", "\xC3\xA9t\xC3\xA9.png"},
        {"attachment; filename=plain.png; filename*=UTF-8''better.png", "better.png"},
        {"attachment; filename*0=\"long\"; filename*1=\"name.png\"", "longname.png"},
        {"attachment; filename=x.png;", "x.png"},
        {"attachment", std::nullopt},
        {"attachment; size=3", std::nullopt},
        {"attachment; filename=a.png; filename=b.png", std::nullopt},  // duplicate
        {"attachment; filename=\"unterminated", std::nullopt},
        {"attachment; filename", std::nullopt},
        {"; filename=x.png", std::nullopt},
        {"attachment; filename*=latin-1''x.png", std::nullopt},
        {"attachment; filename=\"\"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ContentDispositionFilename(c.header), c.name) << c.header;
}

// The path is cleaned before its last element is taken: a/./b/../c.png becomes a/c.png and gives
// c.png. Candidates that end in a folder or clean to one, such as dir/ or a/.., give an empty
// name, so a result never names a parent folder.
TEST(FileNameFrom, LastElementOfTheCleanedPath) {
    struct Case {
        const char* candidate;
        const char* name;
    };
    const Case cases[] = {
        {"frame.png", "frame.png"},
        {"/dl/render/Images/frame.png", "frame.png"},
        {"../../etc/passwd", "passwd"},
        {"a/./b/../c.png", "c.png"},
        {"..", ""},
        {".", ""},
        {"/", ""},
        {"dir/", ""},
        {"", ""},
        {"a/..", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileNameFrom(c.candidate), c.name) << c.candidate;
    // The length is passed explicitly because a plain literal would end at the zero byte and be
    // read as "a". With the byte inside, the whole candidate is refused.
    EXPECT_EQ(FileNameFrom(std::string_view("a\0b", 3)), "");
}

TEST(URLParts, PathHostAndEscapes) {
    // The path comes back decoded and without query or fragment, the reverse of what EscapeURL
    // does below.
    EXPECT_EQ(URLPath("http://h:1/dl/a%20b/%C3%A9.png?x=1#f"), "/dl/a b/\xC3\xA9.png");
    EXPECT_EQ(URLPath("https://h"), "");
    EXPECT_EQ(URLHost("http://User@Example.COM:8080/x"), "example.com");
    EXPECT_EQ(URLHost("http://[::1]:80/x"), "::1");
    EXPECT_EQ(URLHost("https://h?q"), "h");
    EXPECT_EQ(EscapeURL("http://h:1/go/hash/my folder\xC3\xA9.json"),
              "http://h:1/go/hash/my%20folder%C3%A9.json");
    EXPECT_EQ(EscapeURL("http://h/a%20b/c;d,e"), "http://h/a%20b/c;d,e");
}

TEST(IsDomainOrSubdomain, SameHostOrBelowIt) {
    EXPECT_TRUE(IsDomainOrSubdomain("example.com", "example.com"));
    EXPECT_TRUE(IsDomainOrSubdomain("dl.example.com", "example.com"));
    // Any depth below the domain counts, not just one label.
    EXPECT_TRUE(IsDomainOrSubdomain("a.b.example.com", "example.com"));
    EXPECT_FALSE(IsDomainOrSubdomain("badexample.com", "example.com"));
    EXPECT_FALSE(IsDomainOrSubdomain("example.com", "dl.example.com"));
    EXPECT_FALSE(IsDomainOrSubdomain("127.0.0.1", "localhost"));
    // An address has no subdomains, so it matches only as a whole.
    EXPECT_FALSE(IsDomainOrSubdomain("x::1", "::1"));
    EXPECT_TRUE(IsDomainOrSubdomain("::1", "::1"));
}

}  // namespace
}  // namespace graber
