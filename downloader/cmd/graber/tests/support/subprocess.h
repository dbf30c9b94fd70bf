#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

// A child process with its standard streams on pipes, drained by threads of the test.
class Subprocess {
  public:
    struct Options {
        std::vector<std::string> argv;
        // Environment changes: a value sets the variable, nullopt removes it.
        std::map<std::string, std::optional<std::string>> env;
        std::string cwd;
    };

    explicit Subprocess(Options options);
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    void WriteStdin(std::string_view data);
    void CloseStdin();

    // Waits until standard output holds at least n complete lines.
    bool WaitForLines(std::size_t n, std::chrono::milliseconds timeout = 60s);
    std::vector<std::string> StdoutLines() const;
    std::string Stdout() const;
    std::string Stderr() const;

    // The exit status, 128 + signal when killed (Windows: Kill's exit code), or -1 when the timeout
    // passed (the process is then killed). Standard output and error are complete once this
    // returns.
    int Wait(std::chrono::milliseconds timeout = 120s);
    // The exit status when the process has ended, without waiting.
    std::optional<int> TryWait();
    void Kill(int signal);

  private:
#ifdef _WIN32
    using Handle = void*;
    void drain(Handle pipe, std::string& into);
    void joinDrains();

    Handle m_process = nullptr;
    Handle m_stdin = nullptr;
#else
    void drain(int fd, std::string& into);

    pid_t m_pid = -1;
    int m_stdin = -1;
#endif
    std::optional<int> m_status;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_stdout;
    std::string m_stderr;
    std::thread m_outThread;
    std::thread m_errThread;
};

// Runs a command to its end; fails the calling test (via the returned status) when it fails.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};
RunResult RunToEnd(Subprocess::Options options, std::chrono::milliseconds timeout = 300s);

// Splits text into its lines ("\n" separated, the last one without a break kept if not empty).
std::vector<std::string> Lines(std::string_view text);

}  // namespace testsupport
