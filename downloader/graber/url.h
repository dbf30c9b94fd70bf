#pragma once

#include <string>
#include <string_view>

#include "errors/error.h"

// Addresses: checking, escaping and the parts the redirects need, read with curl's URL parser.
namespace graber {

// The error with which a request to url cannot be built ("parse \"<url>\": ..."), or none.
errors::Error ValidateURL(std::string_view url);

// Escapes the bytes an address cannot carry as they are (blanks, controls, non-ASCII and a few
// marks) after its host, so that "/dl/render 42" is sent as "/dl/render%2042". Escapes already in
// the address are kept.
std::string EscapeURL(std::string_view url);

// The host of an address in lower case, without port or IPv6 brackets; empty when it has none.
std::string URLHost(std::string_view url);

// The address that reference (a "Location" value, absolute or relative) names when read against
// base; empty when it cannot be read.
std::string ResolveReference(std::string_view base, std::string_view reference);

// True when sub is parent or one of its subdomains (host names compared as given).
bool IsDomainOrSubdomain(std::string_view sub, std::string_view parent);

}  // namespace graber
