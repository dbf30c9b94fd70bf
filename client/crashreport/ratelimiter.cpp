/*
 * Grants a fixed number of acquisitions per time window, counting under a mutex.
 */
#include "crashreport/ratelimiter.h"

RateLimiter::RateLimiter(int limit, std::chrono::steady_clock::duration window, Clock clock)
    : m_limit(limit),
      m_window(window),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

bool RateLimiter::tryAcquire() {
    const auto now = m_clock();
    std::lock_guard lock(m_mutex);
    // With a 60 s window opened at 0 s, a call at 59 s still counts in it and one at 60 s opens
    // the next.
    if (m_count == 0 || now - m_windowStart >= m_window) {
        m_windowStart = now;
        m_count = 0;
    }
    if (m_count >= m_limit)
        return false;
    ++m_count;
    return true;
}
