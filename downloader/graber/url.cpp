/*
 * Checks, escapes and takes apart address texts, with curl's URL API doing the reading. An address
 * goes through EscapeURL before curl sees it, because curl refuses a raw blank in a URL unless
 * told otherwise. Each parsed handle lives for one call and results are copied into std::string,
 * so no state is kept between calls. ValidateURL reports curl's reason for a refusal, while
 * URLHost and ResolveReference answer with an empty string. The subdomain test works on plain host
 * text, without curl.
 */
#include "graber/url.h"

#include <curl/curl.h>

#include <memory>

#include "graber/text.h"

namespace graber {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// url read by curl, or null. Schemes other than HTTP's are read too: whether one may be fetched
// is the transport's decision.
Url parse(std::string_view url) {
    Url parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, EscapeURL(url).c_str(),
                                CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return nullptr;
    }
    return parsed;
}

std::string part(CURLU* url, CURLUPart which) {
    // curl allocates this text and the caller owns it, so it is copied and then released with
    // curl_free. A part that the address lacks comes back as an error code and ends as an empty
    // string.
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || !text)
        return {};
    std::string out(text);
    curl_free(text);
    return out;
}

// [begin, end) of the authority ("user@host:port") of an address, or npos when it has none.
std::pair<std::size_t, std::size_t> authority(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {std::string_view::npos, std::string_view::npos};
    const std::size_t begin = scheme + 3;
    std::size_t end = url.find_first_of("/?#", begin);
    if (end == std::string_view::npos)
        end = url.size();
    return {begin, end};
}
}  // namespace

errors::Error ValidateURL(std::string_view url) {
    Url parsed(curl_url());
    // A null handle is reported by curl_url_set as an error code too, so a failed allocation also
    // ends in the error below.
    const CURLUcode rc =
        curl_url_set(parsed.get(), CURLUPART_URL, EscapeURL(url).c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc == CURLUE_OK)
        return {};
    return errors::Error::New("parse \"" + std::string(url) + "\": " + curl_url_strerror(rc));
}

std::string URLHost(std::string_view url) {
    const Url parsed = parse(url);
    if (!parsed)
        return {};
    std::string host = part(parsed.get(), CURLUPART_HOST);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return text::ToLower(host);
}

std::string ResolveReference(std::string_view base, std::string_view reference) {
    const Url parsed = parse(base);
    // The handle already holds base, so setting CURLUPART_URL again makes curl resolve a relative
    // reference against it; an absolute one replaces it.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, EscapeURL(reference).c_str(),
                                CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return {};
    }
    return part(parsed.get(), CURLUPART_URL);
}

bool IsDomainOrSubdomain(std::string_view sub, std::string_view parent) {
    if (sub == parent)
        return true;
    // IPv6 addresses have no subdomains.
    if (sub.find(':') != std::string_view::npos || parent.empty())
        return false;
    // The size test comes first because the subtractions are unsigned and would wrap. With
    // "a.example.com" and "example.com" the index is 13 - 11 - 1 = 1, a dot; "badexample.com" has
    // a 'd' at index 2 and is refused.
    return sub.size() > parent.size() && sub.substr(sub.size() - parent.size()) == parent &&
           sub[sub.size() - parent.size() - 1] == '.';
}

std::string EscapeURL(std::string_view url) {
    static constexpr std::string_view kUnsafe = "\"<>\\^`{|}";
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto [begin, end] = authority(url);
    const std::size_t from = begin == std::string_view::npos ? 0 : end;
    std::string out(url.substr(0, from));
    out.reserve(url.size());
    for (std::size_t i = from; i < url.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up compare as large values and c >> 4 stays within
        // kHex. A blank, 0x20, gives the digits 2 and 0, hence "%20"; '%' itself is not in
        // kUnsafe.
        const auto c = static_cast<unsigned char>(url[i]);
        if (c <= 0x20 || c >= 0x7f ||
            kUnsafe.find(static_cast<char>(c)) != std::string_view::npos) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace graber
