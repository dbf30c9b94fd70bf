#pragma once

#include <ctime>
#include <functional>
#include <mutex>
#include <string_view>

namespace cli {

// Human-readable messages on standard error. A log line starts with the local date and time
// ("2024/03/05 14:07:09 ") and ends with a line break; each message is written whole.
class Log {
  public:
    using Clock = std::function<std::time_t()>;

    explicit Log(
        int fd, Clock clock = [] { return std::time(nullptr); })
        : m_fd(fd), m_clock(std::move(clock)) {}
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    void Println(std::string_view message);
    // Text without the date (parser messages and usage).
    void Raw(std::string_view text);

  private:
    int m_fd;
    Clock m_clock;
    std::mutex m_mutex;
};

}  // namespace cli
