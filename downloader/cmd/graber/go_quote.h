#pragma once

#include <string>
#include <string_view>

namespace cli {

// The text in double quotes with Go's escapes (the "%q" of the parser's messages and of the
// options listing): printable UTF-8 stays as it is, everything else is escaped.
std::string GoQuote(std::string_view text);

}  // namespace cli
