/*
 * Checks how proxy settings are read from environment variables and which proxy a URL then gets.
 * Each test builds an Environment from a map instead of the real process environment, so the
 * machine's own settings cannot change a result. ForURL then answers from that Environment and the
 * URL alone, with an empty string meaning a direct connection.
 */
#include "graber/proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace graber::proxy {
namespace {

Environment env(std::map<std::string, std::string> vars) {
    // An absent name gives nullptr, as getenv does, while a variable set to nothing gives "". The
    // pointers lead into vars, which lives until this function returns, so they hold for the whole
    // lookup.
    return FromEnvironment([&vars](const char* name) -> const char* {
        auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    });
}

TEST(ProxyEnvironment, UpperCaseIsReadFirst) {
    const Environment e = env({{"HTTP_PROXY", "http://upper:1"},
                               {"http_proxy", "http://lower:1"},
                               {"https_proxy", "http://lower:2"},
                               {"NO_PROXY", ""},
                               {"no_proxy", "internal"}});
    EXPECT_EQ(e.HTTPProxy, "http://upper:1");
    EXPECT_EQ(e.HTTPSProxy, "http://lower:2");
    EXPECT_EQ(e.NoProxy, "internal");  // an empty upper-case variable counts as unset
    EXPECT_TRUE(e.NamesProxy());
    // Exceptions alone name no proxy.
    EXPECT_FALSE(env({{"NO_PROXY", "x"}}).NamesProxy());
}

TEST(ProxyEnvironment, DecisionTable) {
    // The spaces around some entries are deliberate: they must be trimmed before matching.
    const Environment e = env({{"HTTP_PROXY", "proxy:3128"},
                               {"HTTPS_PROXY", "http://secure-proxy:8443"},
                               {"NO_PROXY",
                                " .corp.example, example.org , 10.0.0.0/8,192.168.1.5,"
                                "*.wild.test, ports.test:8080, [2001:db8::1]:443, Mixed.Case"}});
    struct Case {
        const char* url;
        const char* proxy;
    };
    const Case cases[] = {
        {"http://download.example.com/dl/x",
         "http://proxy:3128"},  // scheme-less value gets http://
        {"https://download.example.com/dl/x", "http://secure-proxy:8443"},
        {"http://localhost:8080/x", ""},
        {"http://LOCALHOST/x", ""},
        {"https://127.0.0.1/x", ""},
        {"https://127.8.9.10/x", ""},
        {"http://[::1]:9000/x", ""},
        {"https://a.corp.example/x", ""},
        {"https://corp.example/x", "http://secure-proxy:8443"},  // ".corp.example": subdomains only
        {"https://example.org/x", ""},
        {"https://dl.example.org/x", ""},  // "example.org": the domain and below
        {"https://notexample.org/x", "http://secure-proxy:8443"},
        {"http://10.1.2.3/x", ""},
        {"http://11.1.2.3/x", "http://proxy:3128"},
        {"http://192.168.1.5/x", ""},
        {"http://192.168.1.6/x", "http://proxy:3128"},
        {"https://a.wild.test/x", ""},
        {"https://wild.test/x", "http://secure-proxy:8443"},
        {"http://ports.test:8080/x", ""},
        {"http://ports.test/x", "http://proxy:3128"},  // port 80 is not 8080
        {"https://[2001:db8::1]/x", ""},
        {"http://[2001:db8::1]/x", "http://proxy:3128"},
        {"https://mixed.case/x", ""},
        {"ftp://example.com/x", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ForURL(e, c.url), c.proxy) << c.url;
}

TEST(ProxyEnvironment, StarBypassesEverythingAndSchemesOnlyUseTheirProxy) {
    EXPECT_EQ(ForURL(env({{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}), "http://far.away/x"),
              "");
    // There is no fallback to the other scheme's proxy.
    EXPECT_EQ(ForURL(env({{"HTTP_PROXY", "http://p:1"}}), "https://far.away/x"), "");
    // The socks5h scheme leaves resolving the host name to the proxy.
    EXPECT_EQ(ForURL(env({{"HTTPS_PROXY", "socks5://p:1080"}}), "https://far.away/x"),
              "socks5h://p:1080");
    EXPECT_EQ(ForURL(env({{"HTTPS_PROXY", "https://p:443"}}), "https://far.away/x"),
              "https://p:443");
}

}  // namespace
}  // namespace graber::proxy
