#pragma once

#include <string>
#include <string_view>

#include "errors/error.h"
#include "filesystem/inode.h"

namespace filesystem::http {

// The listing record served at "/go/hash/<folder>.json".
struct Response {
    std::string Hasher;
    Inode Content;
};

// Reads the first JSON value of body into out (keys case-insensitive, unknown keys ignored,
// "hash" as standard Base64; whatever follows the first value is ignored). Wrong kinds, bad
// Base64, negative sizes and folders nested deeper than 1000 levels are errors
// ("invalid listing: ..."); out is left as it was unless the whole body reads.
errors::Error Decode(std::string_view body, Response& out);

}  // namespace filesystem::http
