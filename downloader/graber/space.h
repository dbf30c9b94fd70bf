#pragma once

#include <cstdint>
#include <string>

#include "errors/error.h"

namespace graber {

// The cause of "not enough space on %s: %s to download, %s free", compared by identity.
extern const errors::Error ErrNoSpace;

// Bytes kept free beyond what a batch writes: the file system's own blocks for each file, and
// room for the rest of the machine.
std::int64_t SpaceMargin(std::int64_t files);

// A size for people: "512 B", "3.1 GiB" (binary units, one decimal).
std::string HumanBytes(std::int64_t bytes);

// "not enough space on <folder>: <toWrite> to download, <free> free", wrapping ErrNoSpace.
errors::Error NoSpaceError(const std::string& folder, std::int64_t toWrite, std::int64_t free);

}  // namespace graber
