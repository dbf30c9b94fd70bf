/*
 * Answers questions about processes through Win32 handles and a snapshot of the process table.
 * childProcesses() filters the snapshot by parent and name, then asks processRuns() about the
 * matches, since a listed process may have ended meanwhile.
 */
#include "processprobe.h"

// clang-format off
#include <windows.h>
// tlhelp32.h needs windows.h's types.
#include <tlhelp32.h>
// clang-format on

#include <algorithm>
#include <cctype>

bool processRuns(std::int64_t pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return false;
    // A process handle becomes signalled when the process ends, so a zero wait that times out
    // means it still runs.
    const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return runs;
}

namespace {

bool sameName(std::string a, std::string b) {
    // The cast to unsigned char matters: tolower is undefined for negative values other than EOF.
    const auto lower = [](std::string& s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    };
    lower(a);
    lower(b);
    return a == b;
}

}  // namespace

std::vector<std::int64_t> childProcesses(const std::string& programName) {
    std::vector<std::int64_t> children;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return children;
    PROCESSENTRY32 entry{};
    // Process32First fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32First(snapshot, &entry); more;
         more = Process32Next(snapshot, &entry)) {
        // Names compare without regard to case, with and without the suffix: "node" finds
        // "Node.exe".
        if (entry.th32ParentProcessID == self &&
            (sameName(entry.szExeFile, programName) ||
             sameName(entry.szExeFile, programName + ".exe")) &&
            processRuns(entry.th32ProcessID))
            children.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return children;
}
