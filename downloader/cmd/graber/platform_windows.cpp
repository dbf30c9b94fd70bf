// Windows only; its tests run under wine.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <climits>

#include "cmd/graber/platform.h"
#include "localfs/wide_windows.h"

namespace cli {

void PrepareStandardStreams() {
    // Text mode would turn "\r\n" on the input into one byte and "\n" on the output into two.
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
}

void WriteWhole(int fd, std::string_view data) {
    while (!data.empty()) {
        // _write returns its count as an int, so larger data goes out in pieces of at most INT_MAX
        // bytes.
        const unsigned chunk = data.size() > INT_MAX ? INT_MAX : static_cast<unsigned>(data.size());
        const int n = _write(fd, data.data(), chunk);
        if (n <= 0)
            return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

long ReadSome(int fd, char* buffer, std::size_t size) {
    // Capped for the same reason; asking for less than size is allowed because callers accept a
    // short read.
    const unsigned chunk = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
    return _read(fd, buffer, chunk);
}

void FollowLowPriority() {
    // Background mode can only be entered by the process itself; it keeps the priority class.
    const DWORD priorityClass = GetPriorityClass(GetCurrentProcess());
    if (priorityClass == BELOW_NORMAL_PRIORITY_CLASS || priorityClass == IDLE_PRIORITY_CLASS)
        SetPriorityClass(GetCurrentProcess(), PROCESS_MODE_BACKGROUND_BEGIN);
}

std::tm LocalTime(std::time_t time) {
    std::tm local{};
    localtime_s(&local, &time);
    return local;
}

// Takes the UTF-16 command line of the process and splits it again. argv serves only as the
// fallback when that split fails, and its strings are then copied without conversion.
std::vector<std::string> Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i)
        args.push_back(localfs::Narrow(wide[i]));
    // CommandLineToArgvW returns one block that the caller must free; the strings have been
    // converted into args by now.
    LocalFree(wide);
    return args;
}

std::optional<std::string> EnvironmentVariable(const char* name) {
    // The wide lookup avoids the local code page; a variable that is not set gives nullopt.
    const wchar_t* value = _wgetenv(localfs::Widen(name).c_str());
    if (!value)
        return std::nullopt;
    return localfs::Narrow(value);
}

}  // namespace cli
