/*
 * Chooses the proxy for a request from environment variables, with an empty string meaning a
 * direct connection. System reads the environment once and passes the address to ForURL when a
 * proxy is named, else to PlatformProxy. ForURL splits the address into a Target, takes the
 * variable for its scheme, lets loopback hosts and no-proxy matches go direct, and turns the
 * variable's value into a full proxy address. Hosts and list entries are trimmed and lower-cased
 * beforehand, so plain string comparison is enough.
 */
#include "graber/proxy.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include "graber/text.h"

namespace graber::proxy {

namespace {

std::string lowerTrimmed(std::string_view v) {
    return text::ToLower(text::Trim(v));
}

// An IP address as 16 bytes; IPv4 addresses take the IPv4-mapped form so both families compare.
struct IP {
    std::array<std::uint8_t, 16> bytes{};
    bool v4 = false;
};

std::optional<IP> parseIP(const std::string& text) {
    IP ip;
    std::uint8_t v4[4];
    if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
        ip.bytes[10] = ip.bytes[11] = 0xff;
        std::memcpy(ip.bytes.data() + 12, v4, 4);
        ip.v4 = true;
        return ip;
    }
    if (inet_pton(AF_INET6, text.c_str(), ip.bytes.data()) == 1) {
        static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        ip.v4 = std::memcmp(ip.bytes.data(), kMapped, 12) == 0;
        return ip;
    }
    return std::nullopt;
}

bool isLoopback(const IP& ip) {
    if (ip.v4)
        return ip.bytes[12] == 127;
    static constexpr std::array<std::uint8_t, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                            0, 0, 0, 0, 0, 0, 0, 1};
    return ip.bytes == kLoopback;
}

// The caller has already found a "/" in cidr; without one, slash + 1 would wrap to 0.
bool inNetwork(const IP& ip, const std::string& cidr) {
    const std::size_t slash = cidr.find('/');
    const auto net = parseIP(cidr.substr(0, slash));
    if (!net)
        return false;
    char* end = nullptr;
    const std::string bitsText = cidr.substr(slash + 1);
    long bits = std::strtol(bitsText.c_str(), &end, 10);
    if (bitsText.empty() || *end != '\0' || bits < 0 || bits > (net->v4 ? 32 : 128))
        return false;
    if (net->v4 != ip.v4)
        return false;
    if (net->v4)
        bits += 96;
    for (long i = 0; i < bits; ++i) {
        const auto byte = static_cast<std::size_t>(i / 8);
        const auto mask = static_cast<std::uint8_t>(0x80 >> (i % 8));
        if ((ip.bytes[byte] & mask) != (net->bytes[byte] & mask))
            return false;
    }
    return true;
}

struct Target {
    std::string scheme;
    std::string host;
    std::string port;
};

Target target(std::string_view url) {
    Target t;
    const std::size_t sep = url.find("://");
    if (sep == std::string_view::npos)
        return t;
    t.scheme = lowerTrimmed(url.substr(0, sep));
    std::string_view auth = url.substr(sep + 3);
    auth = auth.substr(0, auth.find_first_of("/?#"));
    if (const std::size_t at = auth.rfind('@'); at != std::string_view::npos)
        auth.remove_prefix(at + 1);
    std::string_view port;
    // Brackets set the colons of an IPv6 host apart from the port: "[::1]:8080" gives host "::1"
    // and port "8080".
    if (!auth.empty() && auth.front() == '[') {
        const std::size_t close = auth.find(']');
        if (close != std::string_view::npos) {
            if (close + 1 < auth.size() && auth[close + 1] == ':')
                port = auth.substr(close + 2);
            auth = auth.substr(1, close - 1);
        }
    } else if (const std::size_t colon = auth.find(':'); colon != std::string_view::npos) {
        port = auth.substr(colon + 1);
        auth = auth.substr(0, colon);
    }
    t.host = lowerTrimmed(auth);
    t.port = std::string(port);
    if (t.port.empty())
        t.port = t.scheme == "https" ? "443" : t.scheme == "http" ? "80" : "";
    return t;
}

// Splits "host:port" or "[v6]:port"; a bare host (or a bare IPv6 address) has no port.
std::pair<std::string, std::string> splitHostPort(const std::string& entry) {
    if (!entry.empty() && entry.front() == '[') {
        const std::size_t close = entry.find("]:");
        if (close != std::string::npos)
            return {entry.substr(1, close - 1), entry.substr(close + 2)};
        return {entry, {}};
    }
    // Exactly one colon means a port follows; "::1" has more and stays whole as an address.
    const std::size_t colon = entry.find(':');
    if (colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos) {
        return {entry.substr(0, colon), entry.substr(colon + 1)};
    }
    return {entry, {}};
}

bool bypassed(const Target& t, const std::string& noProxy) {
    const auto ip = parseIP(t.host);
    std::size_t start = 0;
    while (start <= noProxy.size()) {
        std::size_t end = noProxy.find(',', start);
        // The last entry ends where the list ends; start then becomes size + 1 and stops the loop,
        // also for an empty list.
        if (end == std::string::npos)
            end = noProxy.size();
        const std::string entry =
            lowerTrimmed(std::string_view(noProxy).substr(start, end - start));
        start = end + 1;
        if (entry.empty())
            continue;
        if (entry == "*")
            return true;
        if (entry.find('/') != std::string::npos) {
            if (ip && inNetwork(*ip, entry))
                return true;
            continue;
        }
        auto [host, port] = splitHostPort(entry);
        if (host.empty())
            continue;
        // An entry that is an IP address is compared as an address and does not fall through to
        // the domain test.
        if (auto entryIP = parseIP(host)) {
            if (ip && ip->bytes == entryIP->bytes && (port.empty() || port == t.port))
                return true;
            continue;
        }
        // "example.com" covers the domain and its subdomains, ".example.com" and
        // "*.example.com" only the subdomains.
        if (host.rfind("*.", 0) == 0)
            host.erase(0, 1);
        const bool matchDomain = host.front() != '.';
        if (matchDomain)
            host.insert(0, ".");
        // The leading dot makes the suffix test stop at a label boundary: "example.com" has become
        // ".example.com", which ends "a.example.com" but not "notexample.com". The bare domain
        // lacks that dot and is compared separately below.
        const bool suffix = t.host.size() >= host.size() &&
                            t.host.compare(t.host.size() - host.size(), host.size(), host) == 0;
        if ((suffix || (matchDomain && t.host == host.substr(1))) &&
            (port.empty() || port == t.port)) {
            return true;
        }
    }
    return false;
}

// "proxy:3128" means "http://proxy:3128"; SOCKS5 proxies resolve names themselves.
std::string proxyAddress(const std::string& value) {
    const std::size_t sep = value.find("://");
    bool hasScheme = sep != std::string::npos && sep > 0 && sep + 3 < value.size() &&
                     std::isalpha(static_cast<unsigned char>(value[0]));
    for (std::size_t i = 0; hasScheme && i < sep; ++i) {
        const char c = value[i];
        hasScheme = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    }
    if (!hasScheme)
        return "http://" + value;
    if (lowerTrimmed(value.substr(0, sep)) == "socks5")
        return "socks5h" + value.substr(sep);
    return value;
}

}  // namespace

Environment FromEnvironment(const std::function<const char*(const char*)>& getenv) {
    auto any = [&](const char* upper, const char* lower) -> std::string {
        for (const char* name : {upper, lower}) {
            const char* value = getenv(name);
            // An empty variable counts as unset, so the lower-case name still gets its turn.
            if (value && *value)
                return value;
        }
        return {};
    };
    return Environment{any("HTTP_PROXY", "http_proxy"), any("HTTPS_PROXY", "https_proxy"),
                       any("NO_PROXY", "no_proxy")};
}

std::string ForURL(const Environment& env, std::string_view url) {
    const Target t = target(url);
    const std::string* proxy = t.scheme == "https"  ? &env.HTTPSProxy
                               : t.scheme == "http" ? &env.HTTPProxy
                                                    : nullptr;
    // Schemes other than http and https have no variable and connect directly, as does one whose
    // own variable is empty while the other is set.
    if (!proxy || proxy->empty())
        return {};
    if (!t.host.empty()) {
        if (t.host == "localhost")
            return {};
        if (auto ip = parseIP(t.host); ip && isLoopback(*ip))
            return {};
        if (bypassed(t, env.NoProxy))
            return {};
    }
    return proxyAddress(*proxy);
}

std::string System(std::string_view url) {
    // Initialized on the first call, which the language makes thread-safe; later changes to the
    // environment go unseen.
    static const Environment env =
        FromEnvironment([](const char* name) { return std::getenv(name); });
    // NO_PROXY alone names no proxy and leaves the choice to PlatformProxy.
    if (env.NamesProxy())
        return ForURL(env, url);
    return PlatformProxy(url);
}

#ifndef _WIN32
std::string PlatformProxy(std::string_view) {
    return {};
}
#endif

}  // namespace graber::proxy
