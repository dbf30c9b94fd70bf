/*
 * Builds a complete time-stamped line before passing it to Raw, whose lock covers the entire
 * write, so messages from several threads sharing one Log do not mix.
 */
#include "cmd/graber/log.h"

#include <array>
#include <string>

#include "cmd/graber/platform.h"

namespace cli {

void Log::Println(std::string_view message) {
    const std::tm t = LocalTime(m_clock());
    std::array<char, 32> stamp{};
    const std::size_t n = std::strftime(stamp.data(), stamp.size(), "%Y/%m/%d %H:%M:%S ", &t);
    std::string line(stamp.data(), n);
    line += message;
    if (line.back() != '\n')
        line += '\n';
    Raw(line);
}

void Log::Raw(std::string_view text) {
    const std::lock_guard lock(m_mutex);
    WriteWhole(m_fd, text);
}

}  // namespace cli
