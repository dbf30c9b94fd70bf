#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace graber {

// Reads an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT", or the older forms that HTTP recipients
// accept) into seconds since the epoch.
std::optional<std::int64_t> ParseHTTPDate(std::string_view text);

}  // namespace graber
