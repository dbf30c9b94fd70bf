// libFuzzer target for the matcher: the first byte splits the input into a pattern and a
// text; the compiled matcher must agree with the plain reference.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../tests/glob_reference.h"
#include "glob/glob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t cut = std::min<std::size_t>(data[0], rest.size());
    const std::string_view pattern = rest.substr(0, cut);
    const std::string_view text = rest.substr(cut);
    if (glob::Matcher(pattern)(text) != globtest::referenceMatch(pattern, text))
        std::abort();
    return 0;
}
