/*
 * Implements the program's system calls with POSIX functions. Reads and writes interrupted by a
 * signal are repeated, so callers see only data, end or failure.
 */
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "cmd/graber/platform.h"

namespace cli {

void PrepareStandardStreams() {
    // Writing to a closed pipe would otherwise kill the process; now write fails and WriteWhole
    // gives up.
    std::signal(SIGPIPE, SIG_IGN);
}

void WriteWhole(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        // A write may take less than offered: if 60 of 100 bytes went out, the next round offers
        // the remaining 40.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void FollowLowPriority() {}

long ReadSome(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n < 0 && errno == EINTR)
            continue;
        return static_cast<long>(n);
    }
}

std::tm LocalTime(std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    return local;
}

std::vector<std::string> Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::optional<std::string> EnvironmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

}  // namespace cli
