#include "graber/space.h"

#include <cstdio>

namespace graber {

const errors::Error ErrNoSpace = errors::Error::New("not enough space");

std::int64_t SpaceMargin(std::int64_t files) {
    constexpr std::int64_t kPerFile = 4096;
    constexpr std::int64_t kReserve = 16 << 20;
    return kReserve + kPerFile * files;
}

std::string HumanBytes(std::int64_t bytes) {
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

errors::Error NoSpaceError(const std::string& folder, std::int64_t toWrite, std::int64_t free) {
    return errors::Error::Wrapped("not enough space on " + folder + ": " + HumanBytes(toWrite) +
                                      " to download, " + HumanBytes(free) + " free",
                                  ErrNoSpace);
}

}  // namespace graber
