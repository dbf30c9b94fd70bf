/*
 * Replaces the activity monitor's two inputs, the sampled source and the clock, with ones a test
 * steers by hand, and prints states readably in failed expectations.
 */
#pragma once

#include <chrono>
#include <ostream>
#include <stdexcept>

#include "activity/activitymonitor.h"
#include "activity/activitysource.h"

// A source that says what the test sets, and a clock that moves when the test says so.
class FakeActivitySource final : public ActivitySource {
  public:
    ActivitySample next{ActivitySample::Status::Ok, {}, {}, std::chrono::milliseconds(0), false};
    bool throws = false;
    int samples = 0;

    ActivitySample sample() override {
        // Counted before the throw, so failed attempts are included.
        ++samples;
        if (throws)
            throw std::runtime_error("display gone");
        return next;
    }
};

class FakeActivityClock final : public ActivityClock {
  public:
    std::chrono::steady_clock::time_point now() const override { return m_now; }
    void advance(std::chrono::milliseconds by) { m_now += by; }

  private:
    std::chrono::steady_clock::time_point m_now{std::chrono::hours(1000)};
};

inline void PrintTo(const ActivityState& state, std::ostream* out) {
    // Indexed by the numeric value of Kind: the names must keep the enum's order, and a new kind
    // needs an entry here.
    const char* names[] = {"Schedule", "Working", "Away"};
    *out << names[static_cast<int>(state.kind)];
    if (!state.application.isEmpty())
        *out << " in " << state.application.toStdString();
}
