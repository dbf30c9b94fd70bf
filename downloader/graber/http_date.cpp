/*
 * Turns an HTTP date into epoch seconds through curl's date parser; empty text and text that curl
 * cannot read both give nullopt.
 */
#include "graber/http_date.h"

#include <curl/curl.h>

#include <string>

namespace graber {

std::optional<std::int64_t> ParseHTTPDate(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    const std::string copy(text);  // curl wants a terminated text
    const time_t seconds = curl_getdate(copy.c_str(), nullptr);
    if (seconds == static_cast<time_t>(-1))
        return std::nullopt;
    return static_cast<std::int64_t>(seconds);
}

}  // namespace graber
