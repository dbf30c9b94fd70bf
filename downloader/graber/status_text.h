#pragma once

#include <string_view>

namespace graber {

// The standard reason phrase of a status code ("Not Found"), empty for an unknown code.
std::string_view StatusText(int code);

}  // namespace graber
