#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace graber {

// A token bucket that every exchange of the process draws from, whichever loop thread drives it,
// so the cap holds for the sum of the parallel transfers. An exchange takes what it has received
// (the balance may go below zero by one delivery) and waits while the balance is negative: the
// rate stays smooth to within one delivery and one tenth of a second of burst.
class RateLimiter {
  public:
    using Clock = std::chrono::steady_clock;

    explicit RateLimiter(std::int64_t bytesPerSecond = 0);

    // 0: no cap. Takes effect for the next delivery; callable from any thread.
    void SetRate(std::int64_t bytesPerSecond, Clock::time_point now = Clock::now());
    std::int64_t Rate() const;

    // Bytes that were just received.
    void Consume(std::size_t bytes, Clock::time_point now = Clock::now());
    // Consume() unless the balance is negative: false then, and the delivery waits.
    bool Take(std::size_t bytes, Clock::time_point now = Clock::now());
    // nullopt when a delivery may be taken now; otherwise the time at which a waiting one should
    // go on (when 20 ms of the rate have come due, so that waiting costs few wake-ups).
    std::optional<Clock::time_point> BlockedUntil(Clock::time_point now = Clock::now());

  private:
    void refill(Clock::time_point now);

    mutable std::mutex m_mutex;
    std::int64_t m_rate = 0;
    double m_tokens = 0;
    Clock::time_point m_last;  // of the last refill, once started
    bool m_started = false;
};

// A rate as the options write it: a decimal number of bytes per second with an optional "K",
// "M" or "G" (powers of 1024, either case), such as 512K or 1.5M; 0 is no cap. nullopt for
// anything else (negative, empty, trailing text, beyond 2^63).
std::optional<std::int64_t> ParseRate(std::string_view text);

}  // namespace graber
