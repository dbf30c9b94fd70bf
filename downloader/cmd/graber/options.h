#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graberprotocol.h"

namespace cli {

// The environment variable that carries the download authorization when -authorization is
// not given.
using graberprotocol::kAuthorizationVariable;

struct Options {
    std::string DownloadURL;
    std::string Authorization;
    bool KeepMismatch = false;
    std::int64_t Parallel = 4;
    std::string Filter;
    std::string RemoteSubfolder;
    std::int64_t MaxRate = 0;  // bytes per second for the whole process; 0: no cap
    std::string MaxRateFile;   // a file holding the cap, re-read every second; empty: none

    std::string LocalFolder;
    std::vector<std::string> RemoteFolders;
};

// The command line read, or what to print on standard error and the exit status instead.
struct CommandLine {
    std::optional<Options> options;
    std::string diagnostic;
    int exitStatus = 0;
};

// args[0] is the program path as invoked; authorizationVariable is the value of
// kAuthorizationVariable in the environment, if set.
CommandLine ParseCommandLine(const std::vector<std::string>& args,
                             const std::optional<std::string>& authorizationVariable);

}  // namespace cli
