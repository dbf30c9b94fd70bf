/*
 * Handles the text side of HTTP without any network access or state kept between calls: status
 * phrases, dates, the file name in a Content-Disposition header, and the parts of an address. The
 * header and date parsers work by small steps that take a view, read one item from its front and
 * hand back the rest or move a position forward, so the order of the steps is the grammar.
 * Malformed input is reported through nullopt or an empty result. The address functions share one
 * helper that finds where the host part begins and ends, and they work on raw text without
 * validating it.
 */
#include "graber/http_text.h"

#include <array>
#include <cctype>
#include <map>
#include <vector>

namespace graber {

// The phrases are string literals, so the returned view stays valid for the whole program. A code
// missing from the table, such as 306 or 599, gives an empty view.
std::string_view StatusText(int code) {
    switch (code) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Request Entity Too Large";
        case 414:
            return "Request URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Requested Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return {};
    }
}

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 0x7f can be where char is signed.
char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// The lengths must match first, so a slice cut short by the end of the text cannot equal a longer
// name. ParseHTTPDate relies on this before it steps over three letters.
bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Returns -1 for anything but a hex digit, so callers must check both digits before combining
// them.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads exactly n digits at text[pos].
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t n) {
    // On failure pos stays where it was, which lets a caller try again with another width.
    if (pos + n > text.size())
        return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    pos += n;
    return value;
}

// Moves pos past the expected text only when it matches. pos must not be beyond the end of text,
// or substr throws; being exactly at the end is fine and simply fails to match.
bool literal(std::string_view text, std::size_t& pos, std::string_view expected) {
    if (text.substr(pos, expected.size()) != expected)
        return false;
    pos += expected.size();
    return true;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so that a leap day falls at the end of its year. January and
    // February therefore belong to the year before: 1970-01-01 is handled as year 1969.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are shifted first to round down. January
    // of year 0 becomes y = -1, which gives era -1 and year 399 within it.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year, from 0. The 153/5 factor yields the 31 and 30 day pattern of
    // the months; for January the shifted month is 10, so 1 January gives 1532 / 5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 moves day 0 to 1970-01-01. For that date: 4
    // * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// month must be 1 to 12, as it indexes the table. 2000 has a 29 February, but 1900 does not, being
// divisible by 100 and not by 400.
int daysIn(int month, int year) {
    static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)))
        return 29;
    return kDays[static_cast<std::size_t>(month - 1)];
}

// These characters end a token, and they are also the only ones that a backslash can escape inside
// a quoted string.
constexpr std::string_view kTSpecials = "()<>@,;:\\\"/[]?=";

bool isTSpecial(char c) {
    return kTSpecials.find(c) != std::string_view::npos;
}

// Spaces, control characters and bytes from 0x7f up are excluded too, so a non-ASCII value can be
// read only when it is quoted.
bool isTokenChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && !isTSpecial(c);
}

std::string_view trimLeft(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    return v;
}

std::string_view trim(std::string_view v) {
    v = trimLeft(v);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
    return v;
}

// Splits off the longest run of token characters. The first view is empty when v starts with
// something else; both views point into the caller's text.
std::pair<std::string_view, std::string_view> consumeToken(std::string_view v) {
    std::size_t n = 0;
    while (n < v.size() && isTokenChar(v[n]))
        ++n;
    return {v.substr(0, n), v.substr(n)};
}

// A token or a quoted string; an empty value with rest == v means nothing could be read.
std::pair<std::string, std::string_view> consumeValue(std::string_view v) {
    if (v.empty())
        return {{}, v};
    if (v.front() != '"') {
        auto [token, rest] = consumeToken(v);
        return {std::string(token), rest};
    }
    std::string buffer;
    for (std::size_t i = 1; i < v.size(); ++i) {
        const char c = v[i];
        if (c == '"')
            return {buffer, v.substr(i + 1)};
        // Backslashes escape only special characters, so "C:\dir\file" stays readable.
        if (c == '\\' && i + 1 < v.size() && isTSpecial(v[i + 1])) {
            buffer += v[++i];
        } else if (c == '\r' || c == '\n') {
            // A line break inside the quotes makes the whole value unreadable. Returning v itself
            // as the rest is the failure signal.
            return {{}, v};
        } else {
            buffer += c;
        }
    }
    return {{}, v};  // no closing quote
}

// rest points into the header text being parsed, so that text must outlive the Param; key and
// value are copies.
struct Param {
    std::string key;
    std::string value;
    std::string_view rest;
};

// Reads one "; key = value" with optional blanks around the separators. The leading semicolon is
// required, so the caller must pass it along with the parameter.
std::optional<Param> consumeParam(std::string_view v) {
    std::string_view rest = trimLeft(v);
    if (rest.empty() || rest.front() != ';')
        return std::nullopt;
    rest = trimLeft(rest.substr(1));
    auto [key, afterKey] = consumeToken(rest);
    if (key.empty())
        return std::nullopt;
    rest = trimLeft(afterKey);
    if (rest.empty() || rest.front() != '=')
        return std::nullopt;
    rest = trimLeft(rest.substr(1));
    auto [value, afterValue] = consumeValue(rest);
    // An empty value alone is no failure: for "" in quotes the rest has moved past both quotes,
    // whereas an unreadable value leaves it unchanged.
    if (value.empty() && afterValue == rest)
        return std::nullopt;
    // Parameter names are case-insensitive. Lowering them here makes "FileName" and "filename"
    // count as duplicates and lets the final lookup use one spelling.
    std::string lowered(key);
    for (char& c : lowered)
        c = lower(c);
    return Param{std::move(lowered), std::move(value), afterValue};
}

// Strict, unlike URLPath: a cut-off or non-hex escape such as "%4" or "%zz" rejects the whole
// text.
std::optional<std::string> percentUnescape(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '%') {
            out += v[i];
            continue;
        }
        if (i + 2 >= v.size())
            return std::nullopt;
        const int hi = hexValue(v[i + 1]);
        const int lo = hexValue(v[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// charset'language'percent-encoded, as RFC 2231 writes extended parameter values.
std::optional<std::string> decode2231(std::string_view v) {
    const std::size_t first = v.find('\'');
    if (first == std::string_view::npos)
        return std::nullopt;
    const std::size_t second = v.find('\'', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    // The language between the quotes is ignored. For example, utf-8'en'a%20b gives "a b".
    const std::string_view charset = v.substr(0, first);
    if (charset.empty())
        return std::nullopt;
    // Both accepted charsets can be passed on as bytes without conversion; any other would need
    // one and is refused.
    if (!equalFold(charset, "us-ascii") && !equalFold(charset, "utf-8"))
        return std::nullopt;
    return percentUnescape(v.substr(second + 1));
}

// Accepts a lone token such as "attachment" or a "type/subtype" pair, with nothing after it.
bool isDispositionType(std::string_view v) {
    auto [type, rest] = consumeToken(v);
    if (type.empty())
        return false;
    if (rest.empty())
        return true;
    if (rest.front() != '/')
        return false;
    auto [subtype, tail] = consumeToken(rest.substr(1));
    return !subtype.empty() && tail.empty();
}

}  // namespace

// Reads the fixed form "Sun, 06 Nov 1994 08:49:37 GMT" from left to right; names match in any
// case. The weekday must be a known name but is not checked against the date.
std::optional<std::int64_t> ParseHTTPDate(std::string_view text) {
    static constexpr std::array<std::string_view, 7> kDays{"Mon", "Tue", "Wed", "Thu",
                                                           "Fri", "Sat", "Sun"};
    static constexpr std::array<std::string_view, 12> kMonths{
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::size_t pos = 0;
    bool dayName = false;
    for (std::string_view d : kDays)
        dayName = dayName || equalFold(text.substr(0, 3), d);
    if (!dayName)
        return std::nullopt;
    pos = 3;
    if (!literal(text, pos, ", "))
        return std::nullopt;
    const auto day = digits(text, pos, 2);
    if (!day || !literal(text, pos, " "))
        return std::nullopt;
    int month = 0;
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        // When a month matches, three characters are certain to be there, so moving pos by 3 below
        // stays within the text.
        if (equalFold(text.substr(pos, 3), kMonths[i]))
            month = static_cast<int>(i) + 1;
    }
    if (month == 0)
        return std::nullopt;
    pos += 3;
    if (!literal(text, pos, " "))
        return std::nullopt;
    const auto year = digits(text, pos, 4);
    if (!year || !literal(text, pos, " "))
        return std::nullopt;
    // The hour may have one digit; minutes and seconds have two.
    auto hour = digits(text, pos, 2);
    // The failed two-digit read left pos in place. In "8:49:37" it stops at the colon, and this
    // second try reads 8.
    if (!hour)
        hour = digits(text, pos, 1);
    if (!hour || !literal(text, pos, ":"))
        return std::nullopt;
    const auto minute = digits(text, pos, 2);
    if (!minute || !literal(text, pos, ":"))
        return std::nullopt;
    const auto second = digits(text, pos, 2);
    if (!second)
        return std::nullopt;
    if (pos < text.size() && text[pos] == '.') {  // a fraction of a second is accepted and dropped
        std::size_t end = pos + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end == pos + 1)
            return std::nullopt;
        pos = end;
    }
    // The zone must be exactly GMT and must end the text; trailing characters make the date
    // invalid.
    if (!literal(text, pos, " GMT") || pos != text.size())
        return std::nullopt;
    // month is 1 to 12 here, as daysIn requires. A leap second, written as 60, is rejected.
    if (*day < 1 || *day > daysIn(month, *year) || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    // The day count is 64-bit, so the product cannot overflow for four-digit years. The example
    // date is day 9075: 9075 * 86400 + 31777 = 784111777.
    return daysFromCivil(*year, static_cast<unsigned>(month), static_cast<unsigned>(*day)) * 86400 +
           *hour * 3600 + *minute * 60 + *second;
}

// Collects the parameters first and merges the extended forms afterwards, so their order in the
// header does not matter. The result is the name as sent and may still contain slashes.
std::optional<std::string> ContentDispositionFilename(std::string_view value) {
    const std::size_t semi = value.find(';');
    if (!isDispositionType(trim(value.substr(0, semi))))
        return std::nullopt;
    std::map<std::string, std::string> params;
    // Keyed by the name before the star, then by the full key: "filename*0*" is stored under
    // "filename". Keeping the full key lets the merge below tell the forms apart.
    std::map<std::string, std::map<std::string, std::string>> continuations;
    // The semicolon is kept, because consumeParam expects one in front of each parameter.
    std::string_view rest =
        semi == std::string_view::npos ? std::string_view{} : value.substr(semi);
    while (!rest.empty()) {
        rest = trimLeft(rest);
        if (rest.empty())
            break;
        auto param = consumeParam(rest);
        if (!param) {
            if (trim(rest) == ";")
                break;  // a trailing semicolon is harmless
            // One malformed parameter discards the whole header, even if a file name was read
            // before it.
            return std::nullopt;
        }
        auto* target = &params;
        if (const auto star = param->key.find('*'); star != std::string::npos) {
            target = &continuations[param->key.substr(0, star)];
        }
        if (target->count(param->key))
            return std::nullopt;  // duplicate parameter
        (*target)[param->key] = std::move(param->value);
        rest = param->rest;
    }
    for (const auto& [base, pieces] : continuations) {
        // The unnumbered form "filename*" wins over numbered pieces and replaces a plain
        // "filename". If it cannot be decoded, the plain value stays in place.
        if (auto single = pieces.find(base + "*"); single != pieces.end()) {
            if (auto decoded = decode2231(single->second))
                params[base] = *decoded;
            continue;
        }
        std::string joined;
        bool valid = false;
        // Joins the pieces in numeric order, whatever their order in the header, and stops at the
        // first gap: with pieces 0, 1 and 3, piece 3 is ignored.
        for (int n = 0;; ++n) {
            const std::string simple = base + "*" + std::to_string(n);
            if (auto it = pieces.find(simple); it != pieces.end()) {
                valid = true;
                joined += it->second;
                continue;
            }
            auto it = pieces.find(simple + "*");
            if (it == pieces.end())
                break;
            valid = true;
            // Only piece 0 carries the charset and language prefix; later encoded pieces are plain
            // percent-encoding.
            auto decoded = n == 0 ? decode2231(it->second) : percentUnescape(it->second);
            if (decoded)
                joined += *decoded;
        }
        if (valid)
            params[base] = joined;
    }
    auto it = params.find("filename");
    if (it == params.end())
        return std::nullopt;
    return it->second;
}

// Resolves "." and ".." and returns the last element left: "a/b/../c.txt" gives "c.txt" and "a/.."
// gives an empty string. A trailing slash or an embedded NUL means there is no usable name. Only
// "/" separates elements, so a backslash stays in the name.
std::string FileNameFrom(std::string_view candidate) {
    if (candidate.empty() || candidate.back() == '/' ||
        candidate.find('\0') != std::string_view::npos) {
        return {};
    }
    std::vector<std::string_view> elements;
    std::size_t start = 0;
    while (start <= candidate.size()) {
        std::size_t end = candidate.find('/', start);
        if (end == std::string_view::npos)
            end = candidate.size();
        const std::string_view element = candidate.substr(start, end - start);
        if (element == "..") {
            // A ".." with nothing before it is dropped, so it can never become the name.
            if (!elements.empty())
                elements.pop_back();
        } else if (!element.empty() && element != ".") {
            elements.push_back(element);
        }
        // After the last element end is the text's size, so start goes one past it and ends the
        // loop.
        start = end + 1;
    }
    return elements.empty() ? std::string{} : std::string(elements.back());
}

namespace {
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

// Without "://" the whole text is taken as the path. Decoding is one pass, so "%2541" becomes
// "%41" and not "A".
std::string URLPath(std::string_view url) {
    auto [begin, end] = authority(url);
    std::string_view rest = begin == std::string_view::npos ? url : url.substr(end);
    // The query and fragment are cut before decoding, so that an escaped "%3F" stays in the path
    // as a question mark.
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string out;
    out.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size()) {
            const int hi = hexValue(rest[i + 1]);
            const int lo = hexValue(rest[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        // A percent sign without two hex digits after it is kept as it is, so "100%" comes through
        // unchanged.
        out += rest[i];
    }
    return out;
}

std::string URLHost(std::string_view url) {
    auto [begin, end] = authority(url);
    if (begin == std::string_view::npos)
        return {};
    std::string_view host = url.substr(begin, end - begin);
    // The last "@" is the one that counts, so a user part that itself contains "@" is removed
    // whole.
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) {
        host.remove_prefix(at + 1);
    }
    // An IPv6 address has colons of its own, so the brackets must be handled before any port is
    // cut off: "[::1]:8080" gives "::1".
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        host = host.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    std::string out(host);
    for (char& c : out)
        c = lower(c);
    return out;
}

// Compares bytes exactly, so both hosts should be in lower case, as URLHost returns them.
bool IsDomainOrSubdomain(std::string_view sub, std::string_view parent) {
    if (sub == parent)
        return true;
    // IPv6 addresses have no subdomains.
    if (sub.find(':') != std::string_view::npos || parent.empty())
        return false;
    // The dot before the suffix is what separates "a.example.com" from "badexample.com" for the
    // parent "example.com". The size check comes first because the index of that dot would
    // otherwise wrap around.
    return sub.size() > parent.size() && sub.substr(sub.size() - parent.size()) == parent &&
           sub[sub.size() - parent.size() - 1] == '.';
}

// Percent-encodes what may not stand raw in an address. "%" itself is not escaped, so existing
// escapes survive and a second call changes nothing.
std::string EscapeURL(std::string_view url) {
    static constexpr std::string_view kUnsafe = "\"<>\\^`{|}";
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto [begin, end] = authority(url);
    // The scheme and authority are copied untouched; escaping starts at the path, or at the first
    // character when there is no authority.
    const std::size_t from = begin == std::string_view::npos ? 0 : end;
    std::string out(url.substr(0, from));
    out.reserve(url.size());
    for (std::size_t i = from; i < url.size(); ++i) {
        // As an unsigned byte the value can be compared with 0x7f and split into two table
        // indexes. Each byte of a UTF-8 character is escaped separately: C3 A9 becomes "%C3%A9".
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
