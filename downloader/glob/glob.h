#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace glob {

// A "*"-only glob compiled once into a predicate specialised for the pattern's shape.
// Calling it does no parsing and no allocation. Comparisons are on bytes.
class Matcher {
public:
    explicit Matcher(std::string_view pattern);
    bool operator()(std::string_view text) const noexcept;

private:
    // implementation detail, chosen by the glob module
};

}  // namespace glob
