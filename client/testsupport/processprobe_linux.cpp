#include "processprobe.h"

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <string>

bool processRuns(std::int64_t pid) {
    // Signal 0 only asks: EPERM still means that the process is there.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    // A zombie has ended; only its parent has not yet read its status.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    return std::getline(stat, line) && line.find(") Z") == std::string::npos;
}
