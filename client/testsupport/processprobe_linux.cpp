#include "processprobe.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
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

std::vector<std::int64_t> childProcesses(const std::string& programName) {
    std::vector<std::int64_t> children;
    const std::string self = std::to_string(::getpid());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // "pid (comm) state ppid ...": the name may hold blanks, so read after its last ")".
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 > line.size())
            continue;
        const std::string rest = line.substr(close + 2);
        const auto space = rest.find(' ');
        if (space == std::string::npos || rest.compare(0, space, "Z") == 0 ||
            rest.compare(space + 1, rest.find(' ', space + 1) - space - 1, self) != 0)
            continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string program;
        std::getline(cmdline, program, '\0');
        if (std::filesystem::path(program).filename() == programName)
            children.push_back(std::stoll(name));
    }
    return children;
}
