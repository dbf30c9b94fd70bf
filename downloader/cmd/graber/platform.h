#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The few operating-system calls of the command-line program (POSIX and Windows files).
namespace cli {

// Prepares the standard streams: byte-exact (no newline translation), and a closed output
// pipe turns into write errors instead of ending the process.
void PrepareStandardStreams();

// Writes all of data with as few writes as the system allows (one for a progress line);
// errors are ignored.
void WriteWhole(int fd, std::string_view data);

// Reads what is available, up to size bytes: the count, 0 at the end, -1 on failure.
long ReadSome(int fd, char* buffer, std::size_t size);

std::tm LocalTime(std::time_t time);

// Windows: a downloader started below normal priority (as the client starts it) also lowers its
// disk and memory priority (background mode), so that the user's applications always win.
// Elsewhere the client's lower processor and disk priorities are inherited: nothing to do.
void FollowLowPriority();

// The program's arguments and environment variables as UTF-8 (Windows hands main() its
// arguments in the local code page, which cannot hold every folder name).
std::vector<std::string> Arguments(int argc, char** argv);
std::optional<std::string> EnvironmentVariable(const char* name);

}  // namespace cli
