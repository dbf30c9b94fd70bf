#include "glob/glob.h"

namespace glob {

Matcher::Matcher(std::string_view pattern) {
    if (pattern == "*") {
        m_shape = Shape::Any;
        return;
    }
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t star = pattern.find('*', start);
        parts.push_back(pattern.substr(start, star - start));
        if (star == std::string_view::npos)
            break;
        start = star + 1;
    }
    if (parts.size() == 1) {
        m_shape = Shape::Exact;
        m_pattern = pattern;
        return;
    }
    m_prefix = parts.front();
    m_suffix = parts.back();
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
        if (!parts[i].empty())
            m_infixes.emplace_back(parts[i]);
    }
    if (!m_infixes.empty()) {
        m_shape = Shape::Infixes;
    } else if (m_prefix.empty()) {
        m_shape = Shape::Suffix;
    } else if (m_suffix.empty()) {
        m_shape = Shape::Prefix;
    } else {
        m_shape = Shape::PrefixSuffix;
    }
}

bool Matcher::operator()(std::string_view text) const noexcept {
    switch (m_shape) {
        case Shape::Any:
            return true;
        case Shape::Exact:
            return text == m_pattern;
        case Shape::Suffix:
            return text.ends_with(m_suffix);
        case Shape::Prefix:
            return text.starts_with(m_prefix);
        // Independent tests: prefix and suffix may overlap in the text (ab*ba matches aba).
        case Shape::PrefixSuffix:
            return text.starts_with(m_prefix) && text.ends_with(m_suffix);
        case Shape::Infixes:
            return matchInfixes(text);
    }
    return false;
}

bool Matcher::matchInfixes(std::string_view text) const noexcept {
    if (!text.starts_with(m_prefix) || !text.ends_with(m_suffix))
        return false;
    // Place the infixes from the last one back, each as late as possible, so that they
    // stay in pattern order between the prefix and the suffix without overlapping.
    std::size_t limit = text.size() - m_suffix.size();
    for (auto it = m_infixes.rbegin(); it != m_infixes.rend(); ++it) {
        if (it->size() > limit)
            return false;
        const std::size_t at = text.substr(0, limit).rfind(*it);
        if (at == std::string_view::npos || at < m_prefix.size())
            return false;
        limit = at;
    }
    return true;
}

}  // namespace glob
