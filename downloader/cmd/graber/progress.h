#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "graber/stats.h"

namespace cli {

// A float as a JSON number: the shortest digits that read back to the same double, plain
// from 1e-6 up to 1e21, otherwise in exponent form ("1e-7", "1e+21"); zero is "0".
std::string FormatRate(double value);

// One progress record as a compact JSON line ending in "\n"; none when the rate is not a
// finite number (no measurable time has passed yet).
// A report (a JSON object) goes last, as the member "Report": the five members before it keep
// their meaning, so a reader that knows only those reads the line as before.
std::optional<std::string> ProgressLine(const graber::Stats& stats, const std::string& report = {});

// Writes progress lines to one output (standard output) from any thread: each line goes out
// whole in a single write, and lines never interleave. Write errors are ignored: the reader
// may have gone away, and the transfers must go on.
class ProgressWriter {
  public:
    explicit ProgressWriter(int fd) : m_fd(fd) {}
    ProgressWriter(const ProgressWriter&) = delete;
    ProgressWriter& operator=(const ProgressWriter&) = delete;

    void Write(const graber::Stats& stats, const std::string& report = {});

  private:
    int m_fd;
    std::mutex m_mutex;
};

}  // namespace cli
