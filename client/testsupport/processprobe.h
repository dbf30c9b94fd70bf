#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Whether the process with this id still runs (one that has ended but whose parent has not yet
// collected it does not): for tests that check that a child was ended.
bool processRuns(std::int64_t pid);

// The running children of this process whose program file is named `programName` (".exe" may
// be left out on Windows).
std::vector<std::int64_t> childProcesses(const std::string& programName);
