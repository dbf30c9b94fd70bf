// A scripted stand-in for tarvosync-graber, so that the controller's tests decide exactly what
// the child writes, when it reads its input and how it ends.
//
// FAKE_GRABER_RECORD: file to which each run appends one JSON line with its arguments and the
// credential it received in TARVOSYNC_AUTHORIZATION (null when the variable is not set) and
// its process id.
// FAKE_GRABER_SCRIPT: file of commands, one a line; a line "--" separates the scripts of
// successive runs (the n-th run takes the n-th script, or the last one). Commands:
//   out TEXT     write TEXT to standard output in one write ("\n" in TEXT is a line break)
//   err TEXT     the same on standard error
//   read N       read N bytes from standard input (exit 3 when it ends first)
//   serve [N]    answer each byte of standard input with a progress line, N times or until the
//                input ends
//   closein      close standard input
//   sleep MS     pause
//   exit CODE    end with CODE (the end of the script ends with 0)
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "graberprotocol.h"

namespace {

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

void writeAll(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

std::vector<std::vector<std::string>> readScripts(const char* path) {
    std::vector<std::vector<std::string>> scripts(1);
    if (!path)
        return scripts;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line == "--")
            scripts.emplace_back();
        else if (!line.empty())
            scripts.back().push_back(line);
    }
    return scripts;
}

// Appends this run to the record and returns how many runs came before it.
std::size_t record(const char* path, int argc, char** argv) {
    if (!path)
        return 0;
    std::size_t earlier = 0;
    {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            ++earlier;
    }
    nlohmann::json run;
    run["args"] = nlohmann::json::array();
    for (int i = 1; i < argc; ++i)
        run["args"].push_back(argv[i]);
    const char* authorization = std::getenv(graberprotocol::kAuthorizationVariable);
    run["authorization"] = authorization ? nlohmann::json(authorization) : nlohmann::json();
    run["pid"] = static_cast<long long>(getpid());
    std::ofstream(path, std::ios::app) << run.dump() << '\n';
    return earlier;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t run = record(std::getenv("FAKE_GRABER_RECORD"), argc, argv);
    const auto scripts = readScripts(std::getenv("FAKE_GRABER_SCRIPT"));
    const auto& script = scripts[std::min(run, scripts.size() - 1)];

    long long answered = 0;
    for (const std::string& line : script) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string rest;
        std::getline(words >> std::ws, rest);
        if (command == "out") {
            writeAll(stdout, unescape(rest));
        } else if (command == "err") {
            writeAll(stderr, unescape(rest));
        } else if (command == "read") {
            for (long n = std::stol(rest); n > 0; --n)
                if (std::fgetc(stdin) == EOF)
                    return 3;
        } else if (command == "serve") {
            long long limit = rest.empty() ? -1 : std::stoll(rest);
            for (; limit != 0 && std::fgetc(stdin) != EOF; limit = limit > 0 ? limit - 1 : -1) {
                ++answered;
                writeAll(stdout,
                         nlohmann::ordered_json{{graberprotocol::kBytesExpected, 1000},
                                                {graberprotocol::kBytesCompleted, answered},
                                                {graberprotocol::kFilesExpected, 2},
                                                {graberprotocol::kFilesCompleted, 0},
                                                {graberprotocol::kBytesPerSecondSinceStart, 512.5}}
                                 .dump() +
                             "\n");
            }
        } else if (command == "closein") {
            std::fclose(stdin);
        } else if (command == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(rest)));
        } else if (command == "exit") {
            return std::stoi(rest);
        } else {
            writeAll(stderr, "fake_graber: unknown command " + command + "\n");
            return 99;
        }
    }
    return 0;
}
