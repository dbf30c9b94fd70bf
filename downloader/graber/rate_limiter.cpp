#include "graber/rate_limiter.h"

#include <algorithm>
#include <cmath>

namespace graber {
namespace {
// The bucket holds at most a tenth of a second: after a pause the first second runs at most 10 %
// above the cap, and a few deliveries of 16 KiB always fit at a small cap.
constexpr double kBurstSeconds = 0.1;
constexpr double kMinBurst = 64 * 1024;
constexpr double kResumeSeconds = 0.02;
}  // namespace

RateLimiter::RateLimiter(std::int64_t bytesPerSecond)
    : m_rate(std::max<std::int64_t>(bytesPerSecond, 0)) {}

void RateLimiter::SetRate(std::int64_t bytesPerSecond, Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    refill(now);
    m_rate = std::max<std::int64_t>(bytesPerSecond, 0);
    // A lower cap starts from an empty bucket rather than from the old one's savings.
    m_tokens = std::min(m_tokens, 0.0);
}

std::int64_t RateLimiter::Rate() const {
    std::lock_guard lock(m_mutex);
    return m_rate;
}

void RateLimiter::refill(Clock::time_point now) {
    if (!m_started) {
        m_started = true;
        m_last = now;
    }
    if (now > m_last && m_rate > 0) {
        const double seconds = std::chrono::duration<double>(now - m_last).count();
        const double burst = std::max(static_cast<double>(m_rate) * kBurstSeconds, kMinBurst);
        m_tokens = std::min(m_tokens + seconds * static_cast<double>(m_rate), burst);
    }
    m_last = std::max(m_last, now);
}

void RateLimiter::Consume(std::size_t bytes, Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    if (m_rate == 0)
        return;
    refill(now);
    m_tokens -= static_cast<double>(bytes);
}

bool RateLimiter::Take(std::size_t bytes, Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    if (m_rate == 0)
        return true;
    refill(now);
    if (m_tokens < 0)
        return false;
    m_tokens -= static_cast<double>(bytes);
    return true;
}

std::optional<RateLimiter::Clock::time_point> RateLimiter::BlockedUntil(Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    if (m_rate == 0)
        return std::nullopt;
    refill(now);
    if (m_tokens >= 0)
        return std::nullopt;
    // A waiting delivery goes on once a few more have come due, not at the first one: a few
    // wake-ups of the loop per second instead of one per delivery, with the same rate.
    const double burst = std::max(static_cast<double>(m_rate) * kBurstSeconds, kMinBurst);
    const double resumeAt = std::clamp(static_cast<double>(m_rate) * kResumeSeconds, 0.0, burst / 2);
    const double seconds = (resumeAt - m_tokens) / static_cast<double>(m_rate);
    // Rounded up, so that the balance is back at zero or above by then.
    return now + std::max<Clock::duration>(
                     std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(seconds)),
                     std::chrono::microseconds(1));
}

std::optional<std::int64_t> ParseRate(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    double scale = 1;
    switch (text.back()) {
        case 'K':
        case 'k':
            scale = 1024.0;
            break;
        case 'M':
        case 'm':
            scale = 1024.0 * 1024;
            break;
        case 'G':
        case 'g':
            scale = 1024.0 * 1024 * 1024;
            break;
        default:
            break;
    }
    if (scale != 1)
        text.remove_suffix(1);
    // Digits, at most one point, at least one digit; no sign, no exponent, no blanks.
    double whole = 0;
    double fraction = 0;
    double place = 1;
    bool point = false;
    bool digits = false;
    for (const char c : text) {
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9')
            return std::nullopt;
        digits = true;
        if (point) {
            place /= 10;
            fraction += (c - '0') * place;
        } else {
            whole = whole * 10 + (c - '0');
        }
    }
    if (!digits)
        return std::nullopt;
    const double bytes = std::floor((whole + fraction) * scale);
    if (!(bytes < 9.2e18))
        return std::nullopt;
    return static_cast<std::int64_t>(bytes);
}

}  // namespace graber
