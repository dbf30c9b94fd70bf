#pragma once

#include <chrono>
#include <functional>
#include <mutex>

// Allows `limit` acquisitions per window. The window is fixed: it starts with the first
// acquisition after the previous window has ended.
class RateLimiter final {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    RateLimiter(int limit, std::chrono::steady_clock::duration window, Clock clock = {});

    // True when one more event fits into the current window (and counts it).
    bool tryAcquire();

  private:
    const int m_limit;
    const std::chrono::steady_clock::duration m_window;
    const Clock m_clock;
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_windowStart{};
    int m_count = 0;
};
