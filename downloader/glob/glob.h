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
    enum class Shape {
        Any,           // "*"
        Exact,         // no star
        Suffix,        // "*x"
        Prefix,        // "x*"
        PrefixSuffix,  // "x*y", or several stars with nothing between them
        Infixes,       // "x*a*b*y" with at least one non-empty part between stars
    };

    bool matchInfixes(std::string_view text) const noexcept;

    Shape m_shape = Shape::Exact;
    std::string m_pattern;  // Exact
    std::string m_prefix;
    std::string m_suffix;
    std::vector<std::string> m_infixes;  // in pattern order
};

}  // namespace glob
