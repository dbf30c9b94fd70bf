// libFuzzer target for the listing reader: any body either fails with a clear error or
// yields a tree whose walk stays inside the local folder.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../tests/listing_check.h"
#include "filesystem/http/response.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    filesystem::http::Response r;
    const errors::Error err =
        filesystem::http::Decode(std::string_view(reinterpret_cast<const char*>(data), size), r);
    if (err) {
        if (!err.Text().starts_with("invalid listing"))
            std::abort();
        return 0;
    }
    if (!fstest::allPathsSafe(r.Content))
        std::abort();
    if (r.Content.CountFiles() < 0)
        std::abort();
    (void)r.Content.String();
    return 0;
}
