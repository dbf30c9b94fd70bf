/*
 * Turns transfer statistics into JSON lines and writes them to a descriptor. Write formats the
 * record through ProgressLine, which takes the rate's text from FormatRate, and then sends the
 * finished line under a mutex.
 */
#include "cmd/graber/progress.h"

#include <array>
#include <charconv>
#include <cmath>

#include "cmd/graber/platform.h"
#include "graberprotocol.h"

namespace cli {

std::string FormatRate(double value) {
    // This also catches negative zero, which to_chars would print with a sign.
    if (value == 0)
        return "0";
    std::array<char, 400> buf{};  // the longest plain double below 1e21 has about 330 digits
    const double magnitude = std::fabs(value);
    const bool plain = magnitude >= 1e-6 && magnitude < 1e21;
    const auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), value,
                      plain ? std::chars_format::fixed : std::chars_format::scientific);
    if (ec != std::errc())
        return "0";
    std::string text(buf.data(), end);
    // "1e-07" -> "1e-7": one exponent digit is enough, as JSON writers commonly do it.
    const std::size_t n = text.size();
    // Only a negative exponent with a leading zero is shortened: "1e-10" has a 1 in that place,
    // and "1e+21" has a plus sign.
    if (!plain && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
        text.erase(n - 2, 1);
    }
    return text;
}

std::optional<std::string> ProgressLine(const graber::Stats& stats, const std::string& report) {
    if (!std::isfinite(stats.BytesPerSecondSinceStart))
        return std::nullopt;
    std::string line = "{";
    const auto member = [&line](const char* name, const std::string& value) {
        // Once a member follows the opening brace the line is longer than one character, so the
        // first member gets no comma.
        if (line.size() > 1)
            line += ',';
        line += '"';
        line += name;
        line += "\":";
        line += value;
    };
    member(graberprotocol::kBytesExpected, std::to_string(stats.BytesExpected));
    member(graberprotocol::kBytesCompleted, std::to_string(stats.BytesCompleted));
    member(graberprotocol::kFilesExpected, std::to_string(stats.FilesExpected));
    member(graberprotocol::kFilesCompleted, std::to_string(stats.FilesCompleted));
    member(graberprotocol::kBytesPerSecondSinceStart, FormatRate(stats.BytesPerSecondSinceStart));
    if (!report.empty())
        member(graberprotocol::kReport, report);
    line += "}\n";
    return line;
}

void ProgressWriter::Write(const graber::Stats& stats, const std::string& report) {
    const std::optional<std::string> line = ProgressLine(stats, report);
    if (!line)
        return;
    // The line is built before locking; the mutex covers just the output.
    const std::lock_guard lock(m_mutex);
    WriteWhole(m_fd, *line);
}

}  // namespace cli
