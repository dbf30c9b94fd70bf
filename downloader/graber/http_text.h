#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small readers and writers of HTTP texts used by the transfers.
namespace graber {

// The standard reason phrase of a status code ("Not Found"), empty for an unknown code.
std::string_view StatusText(int code);

// Reads an HTTP date of the form "Sun, 06 Nov 1994 08:49:37 GMT" into seconds since the epoch.
std::optional<std::int64_t> ParseHTTPDate(std::string_view text);

// The "filename" parameter of a Content-Disposition value ("filename*" in RFC 2231 form wins),
// when the whole value reads as a disposition type with parameters.
std::optional<std::string> ContentDispositionFilename(std::string_view value);

// The file name that a candidate (a header's file name or an address path) gives inside a folder:
// the last element of the candidate cleaned as an absolute "/"-separated path. Empty when refused.
std::string FileNameFrom(std::string_view candidate);

// The path of an address, percent-decoded ("/dl/a%20b" gives "/dl/a b").
std::string URLPath(std::string_view url);

// The host of an address in lower case, without port or IPv6 brackets.
std::string URLHost(std::string_view url);

// True when sub is parent or one of its subdomains (host names compared as given).
bool IsDomainOrSubdomain(std::string_view sub, std::string_view parent);

// Escapes the bytes an address cannot carry as they are (blanks, controls, non-ASCII and a few
// marks) after its host, so that "/dl/render 42" is sent as "/dl/render%2042". Escapes already in
// the address are kept.
std::string EscapeURL(std::string_view url);

}  // namespace graber
