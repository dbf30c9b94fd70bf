/*
 * Checks the rate limiter on a clock that the tests move themselves, so ten seconds of traffic
 * take no real waiting. A simulation keeps the next moment of every receiver, asks the limiter
 * whether it is blocked, and books each delivery into a slot of 100 ms. The tests then add up runs
 * of slots and compare them with the rate. The last test passes no times and looks only at
 * switching the limit on and off.
 */
#include "graber/rate_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace graber {
namespace {

using Clock = RateLimiter::Clock;
using namespace std::chrono_literals;

// Parallel receivers that take a 16 KiB delivery whenever the limiter lets them, on simulated
// time: the bytes taken in each 100 ms slot.
std::vector<std::int64_t> simulate(RateLimiter& limiter, int receivers, Clock::duration length,
                                   Clock::time_point start,
                                   const std::function<void(Clock::time_point)>& at = {}) {
    constexpr std::size_t kDelivery = 16384;
    std::vector<Clock::time_point> next(static_cast<std::size_t>(receivers), start);
    std::vector<std::int64_t> slots(static_cast<std::size_t>(length / 100ms), 0);
    for (;;) {
        // Taking the receiver that is due first presents the calls to the limiter in the order of
        // time, as parallel threads would.
        const auto it = std::min_element(next.begin(), next.end());
        const Clock::time_point now = *it;
        if (now >= start + length)
            return slots;
        if (at)
            at(now);
        if (auto until = limiter.BlockedUntil(now)) {
            *it = *until;
        } else {
            EXPECT_TRUE(limiter.Take(kDelivery, now));
            slots[static_cast<std::size_t>((now - start) / 100ms)] += kDelivery;
            // A fast link (800 MB/s each): the next piece is there 20 us later.
            *it = now + 20us;
        }
    }
}

std::int64_t window(const std::vector<std::int64_t>& slots, std::size_t from, std::size_t count) {
    std::int64_t sum = 0;
    for (std::size_t i = from; i < from + count && i < slots.size(); ++i)
        sum += slots[i];
    return sum;
}

TEST(RateLimiter, TheCapHoldsForTheSumOfParallelReceiversWithoutBursts) {
    for (const std::int64_t cap :
         {std::int64_t{5} << 20, std::int64_t{50} << 20, std::int64_t{200} << 20}) {
        for (const int receivers : {1, 4}) {
            const Clock::time_point start{};
            RateLimiter limiter(cap);
            const auto slots = simulate(limiter, receivers, 10s, start);
            const std::int64_t total = window(slots, 0, slots.size());
            EXPECT_NEAR(static_cast<double>(total), 10.0 * static_cast<double>(cap),
                        0.02 * 10 * static_cast<double>(cap))
                << cap << " with " << receivers;
            // The window slides by one slot: 100 slots give 91 overlapping seconds, so a burst
            // across a full second is caught too.
            for (std::size_t s = 0; s + 10 <= slots.size(); ++s) {
                EXPECT_LE(window(slots, s, 10), cap + cap / 5)
                    << "one second from " << s * 100 << " ms, cap " << cap;
            }
        }
    }
}

TEST(RateLimiter, ANewRateHoldsFromTheNextDelivery) {
    const Clock::time_point start{};
    RateLimiter limiter(std::int64_t{8} << 20);
    bool lowered = false;
    const auto slots = simulate(limiter, 4, 6s, start, [&](Clock::time_point now) {
        if (!lowered && now >= start + 3s) {
            limiter.SetRate(std::int64_t{1} << 20, now);
            lowered = true;
        }
    });
    // Slots 10 to 29 are the two seconds before the change: 2 x 8 MiB. The first second is left
    // out.
    EXPECT_NEAR(static_cast<double>(window(slots, 10, 20)), 16.0 * (1 << 20),
                0.05 * 16 * (1 << 20));
    // The old rate's savings do not carry over: from the change on, 1 MiB/s.
    EXPECT_NEAR(static_cast<double>(window(slots, 30, 30)), 3.0 * (1 << 20), 0.1 * 3 * (1 << 20));
}

TEST(RateLimiter, NoRateNeverWaits) {
    RateLimiter limiter(0);
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(limiter.Take(1 << 20));
    EXPECT_FALSE(limiter.BlockedUntil());
    limiter.SetRate(1024);
    EXPECT_TRUE(limiter.Take(1 << 20));  // the first delivery puts it in debt
    EXPECT_TRUE(limiter.BlockedUntil());
    // Lifting the limit must also cancel the debt, or the receiver would stay blocked.
    limiter.SetRate(0);
    EXPECT_FALSE(limiter.BlockedUntil());
}

}  // namespace
}  // namespace graber
