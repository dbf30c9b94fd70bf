#pragma once

#include <string_view>
#include <vector>

namespace globtest {

// The classic "*" glob by dynamic programming, with the one difference of the filter:
// when no literal lies between the stars, the prefix and the suffix are tested on their
// own and may overlap in the text.
inline bool referenceMatch(std::string_view pattern, std::string_view text) {
    const std::size_t first = pattern.find('*');
    if (first != std::string_view::npos) {
        const std::size_t last = pattern.rfind('*');
        const std::string_view middle = pattern.substr(first, last - first + 1);
        if (middle.find_first_not_of('*') == std::string_view::npos) {
            return text.starts_with(pattern.substr(0, first)) &&
                   text.ends_with(pattern.substr(last + 1));
        }
    }
    // ok[j]: pattern[0..i) matches text[0..j)
    std::vector<char> ok(text.size() + 1, 0), next(text.size() + 1, 0);
    ok[0] = 1;
    for (char p : pattern) {
        if (p == '*') {
            next[0] = ok[0];
            for (std::size_t j = 1; j <= text.size(); ++j)
                next[j] = ok[j] || next[j - 1];
        } else {
            next[0] = 0;
            for (std::size_t j = 1; j <= text.size(); ++j) {
                next[j] = ok[j - 1] && text[j - 1] == p;
            }
        }
        ok.swap(next);
    }
    return ok[text.size()];
}

}  // namespace globtest
