/*
 * Pins the small HTTP helpers with literal inputs and expected results: reason phrases, date
 * parsing, URL hosts, escaping and redirects, case-folding text and domain matching. Every test
 * calls free functions directly and shares no state, so they can run in any order. The date table
 * streams its input into the failure message, which tells the rows apart.
 */
#include <gtest/gtest.h>

#include "graber/http_date.h"
#include "graber/status_text.h"
#include "graber/text.h"
#include "graber/url.h"

namespace graber {
namespace {

TEST(StatusText, StandardReasonPhrases) {
    EXPECT_EQ(StatusText(200), "OK");
    EXPECT_EQ(StatusText(404), "Not Found");
    EXPECT_EQ(StatusText(416), "Requested Range Not Satisfiable");
    EXPECT_EQ(StatusText(503), "Service Unavailable");
    // A code without a known phrase gives an empty text rather than a placeholder, and callers
    // that append the phrase rely on that.
    EXPECT_EQ(StatusText(599), "");
}

// HTTP recipients read the two older date forms too; anything else is not a date.
TEST(ParseHTTPDate, ReadsTheHTTPForms) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    };
    // The leap-day row ends one second before 1 March 2000: 11016 days of 86400 seconds plus 86399
    // give 951868799. Zero is a real result, so a failed parse has to be nullopt.
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Tue, 29 Feb 2000 23:59:59 GMT", 951868799},
        {"sun, 06 nov 1994 08:49:37 GMT", 784111777},   // names in any case
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},  // RFC 850
        {"Sun Nov  6 08:49:37 1994", 784111777},        // asctime
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Xyz, 06 Nov 1994 08:49:37 GMT nonsense", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseHTTPDate(c.text), c.seconds) << c.text;
}

TEST(URLParts, HostAndEscapes) {
    // User info and port are cut off and the host is lower-cased; an IPv6 host also loses its
    // brackets.
    EXPECT_EQ(URLHost("http://User@Example.COM:8080/x"), "example.com");
    EXPECT_EQ(URLHost("http://[::1]:80/x"), "::1");
    EXPECT_EQ(URLHost("https://h?q"), "h");
    EXPECT_EQ(URLHost("https://h/a b"), "h");
    EXPECT_EQ(URLHost("no address"), "");
    // Escaping works byte by byte, so the two-byte letter becomes two escapes.
    EXPECT_EQ(EscapeURL("http://h:1/go/hash/my folder\xC3\xA9.json"),
              "http://h:1/go/hash/my%20folder%C3%A9.json");
    // An escape already present stays as it is; escaping its percent sign again would give %2520.
    EXPECT_EQ(EscapeURL("http://h/a%20b/c;d,e"), "http://h/a%20b/c;d,e");
}

TEST(URLParts, RedirectTargetsReadAgainstTheCurrentAddress) {
    const std::string base = "http://h:1/dl/a/b.png?x=1";
    EXPECT_EQ(ResolveReference(base, "/other"), "http://h:1/other");
    EXPECT_EQ(ResolveReference(base, "c.png"), "http://h:1/dl/a/c.png");
    // The base without its last element and query is /dl/a/; the two dots climb to /dl/, and the
    // space is escaped on the way.
    EXPECT_EQ(ResolveReference(base, "../c d.png"), "http://h:1/dl/c%20d.png");
    EXPECT_EQ(ResolveReference(base, "https://cdn.example/f"), "https://cdn.example/f");
    EXPECT_EQ(ResolveReference(base, "//cdn.example/f"), "http://cdn.example/f");
    // A target without a host resolves to an empty string, which stands for failure.
    EXPECT_EQ(ResolveReference(base, "http://"), "");
}

TEST(Text, CaseInsensitiveComparisonAndTrimming) {
    EXPECT_TRUE(text::EqualFold("Content-Length", "content-length"));
    EXPECT_FALSE(text::EqualFold("Content-Length", "content-lengths"));
    EXPECT_TRUE(text::StartsWithFold("HTTPS://h", "https:"));
    EXPECT_FALSE(text::StartsWithFold("http", "https:"));
    EXPECT_EQ(text::Trim(" \t value \r\n"), "value");
    EXPECT_EQ(text::Trim(" \t "), "");
    EXPECT_EQ(text::ToLower("No_Proxy"), "no_proxy");
}

TEST(IsDomainOrSubdomain, SameHostOrBelowIt) {
    EXPECT_TRUE(IsDomainOrSubdomain("example.com", "example.com"));
    EXPECT_TRUE(IsDomainOrSubdomain("dl.example.com", "example.com"));
    EXPECT_TRUE(IsDomainOrSubdomain("a.b.example.com", "example.com"));
    // The suffix counts only after a dot, so a longer name that merely ends alike is another
    // domain.
    EXPECT_FALSE(IsDomainOrSubdomain("badexample.com", "example.com"));
    EXPECT_FALSE(IsDomainOrSubdomain("example.com", "dl.example.com"));
    EXPECT_FALSE(IsDomainOrSubdomain("127.0.0.1", "localhost"));
    EXPECT_FALSE(IsDomainOrSubdomain("x::1", "::1"));
    EXPECT_TRUE(IsDomainOrSubdomain("::1", "::1"));
}

}  // namespace
}  // namespace graber
