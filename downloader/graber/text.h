#pragma once

#include <string>
#include <string_view>

// Case-insensitive comparison and trimming of the ASCII texts of HTTP and of the environment.
namespace graber::text {

constexpr char Lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool EqualFold(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    }
    return true;
}

constexpr bool StartsWithFold(std::string_view text, std::string_view prefix) noexcept {
    return text.size() >= prefix.size() && EqualFold(text.substr(0, prefix.size()), prefix);
}

constexpr bool IsSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Without the blanks, tabs and line ends at either end.
constexpr std::string_view Trim(std::string_view v) noexcept {
    while (!v.empty() && IsSpace(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && IsSpace(v.back()))
        v.remove_suffix(1);
    return v;
}

inline std::string ToLower(std::string_view v) {
    std::string out(v);
    for (char& c : out)
        c = Lower(c);
    return out;
}

}  // namespace graber::text
