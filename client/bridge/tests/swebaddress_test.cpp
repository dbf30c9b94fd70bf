/*
 * Checks the decision whether a path given by a request, once appended to the base URL, still lies
 * below it. The table varies the path under one base; the last test varies the base.
 */
#include "bridge/swebaddress.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* path;
    bool allowed;
};

class StaysBelowBaseUrl : public ::testing::TestWithParam<Case> {};

TEST_P(StaysBelowBaseUrl, JudgesThePath) {
    const Case& c = GetParam();
    EXPECT_EQ(staysBelowBaseUrl(QStringLiteral("https://www.example.com:8443/sweb/"),
                                QString::fromUtf8(c.path)),
              c.allowed)
        << c.path;
}

// The path is judged after percent-decoding and with backslashes counted as separators, so
// %2E%2E%2Fadmin and ..\admin are refused just like ../admin. An encoded character in the query,
// such as a%26b, does no harm.
INSTANTIATE_TEST_SUITE_P(
    Paths, StaysBelowBaseUrl,
    ::testing::Values(Case{"api/projects/downloadable?secure", true},
                      Case{"api/projects/12/validate-upload?filename=a%26b.vu3", true},
                      Case{"", true},
                      // No ".." at all, even one that would come back down.
                      Case{"api/a/../b", false},
                      // Query and fragment are not part of the path.
                      Case{"api/x?next=../../admin", true},
                      Case{"https://elsewhere.example.org/", true},  // stays a path on our host
                      Case{"../admin", false}, Case{"api/../../admin", false}, Case{"..", false},
                      Case{"%2e%2e/admin", false}, Case{"%2E%2E%2Fadmin", false},
                      Case{"api/..%2f..%2fadmin", false}, Case{"..\\admin", false},
                      Case{"api\\..\\..\\admin", false}));

// A base that is not a usable URL refuses even the harmless path x, while plain http with a port
// is accepted.
TEST(StaysBelowBaseUrlHost, TheBaseItselfDecidesHostAndScheme) {
    EXPECT_TRUE(staysBelowBaseUrl(QStringLiteral("http://127.0.0.1:8080/"), QStringLiteral("x")));
    EXPECT_FALSE(staysBelowBaseUrl(QStringLiteral("not a url"), QStringLiteral("x")));
}

}  // namespace
