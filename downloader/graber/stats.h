#pragma once

#include <cstdint>

namespace graber {

// Live progress of a batch, in the field order of the progress line.
struct Stats {
    std::int64_t BytesExpected = 0;
    std::int64_t BytesCompleted = 0;
    std::int64_t FilesExpected = 0;
    std::int64_t FilesCompleted = 0;
    double BytesPerSecondSinceStart = 0;
};

}  // namespace graber
