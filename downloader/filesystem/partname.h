#pragma once

#include <string>
#include <string_view>

// The name a file is written under until it has been checked: hidden, in the same folder (so
// that it lands by one rename), and recognisably ours, so that the comparison can pick up or
// clear away what an earlier run left.
namespace filesystem {

inline constexpr std::string_view kPartSuffix = ".tarvopart";

inline std::string PartName(std::string_view name) {
    std::string part;
    part.reserve(name.size() + kPartSuffix.size() + 1);
    part += '.';
    part += name;
    part += kPartSuffix;
    return part;
}

// The file name that the temporary name part stands for; empty when part is none of ours.
inline std::string_view PartTarget(std::string_view part) {
    if (part.size() <= kPartSuffix.size() + 1 || part.front() != '.' ||
        !part.ends_with(kPartSuffix))
        return {};
    return part.substr(1, part.size() - 1 - kPartSuffix.size());
}

}  // namespace filesystem
