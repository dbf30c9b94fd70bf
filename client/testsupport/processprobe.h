#pragma once

#include <cstdint>

// Whether the process with this id still runs (one that has ended but whose parent has not yet
// collected it does not): for tests that check that a child was ended.
bool processRuns(std::int64_t pid);
