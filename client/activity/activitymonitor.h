#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

#include "activity/activitysettings.h"
#include "activity/activitysource.h"
#include "activity/activitystate.h"

// The monitor's clock: the system's steady clock, a fake in the tests.
class ActivityClock {
  public:
    virtual ~ActivityClock() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;
};

class SteadyActivityClock final : public ActivityClock {
  public:
    std::chrono::steady_clock::time_point now() const override {
        return std::chrono::steady_clock::now();
    }
};

// What the user does, as one of three states for the transfer caps: "While I work" while a
// listed application's window is in front, "While away" while the session is locked or no input
// came for 10 minutes, otherwise the schedule. It reads its source every second; a new state
// takes over once it has held for 2 seconds and no sooner than 5 seconds after the last change
// (so a quick look at another window changes nothing, and the caps never flap faster than they
// can be applied), which keeps every change within 5 seconds of the user's switch.
//
// Off, on a desktop that offers no source (Wayland, no display) or with a source that fails,
// the state is Schedule: the feature never holds a transfer back on its own. A failing source
// costs one log line, and one more when it answers again.
class ActivityMonitor final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ActivityMonitor)

  public:
    using Duration = std::chrono::milliseconds;
    struct Timing {
        Duration poll{1000};
        Duration settle{2000};          // a new state holds this long before it takes over
        Duration minHold{5000};         // at least this long between two changes
        Duration away{10 * 60 * 1000};  // no input for this long: "While away"
    };

    // source, settings and clock must outlive the monitor. Nothing is read before start().
    ActivityMonitor(ActivitySource& source, ActivitySettings& settings, const ActivityClock& clock,
                    QObject* parent = nullptr);
    ActivityMonitor(ActivitySource& source, ActivitySettings& settings, const ActivityClock& clock,
                    Timing timing, QObject* parent = nullptr);

    // Reads the source now and every Timing::poll from now on.
    void start();
    // Reads the source once and updates the state (the timer's tick).
    void poll();

    const ActivityState& state() const { return m_state; }
    // False while the desktop offers no source or it fails; unavailableReason() says why.
    bool available() const { return m_available; }
    const QString& unavailableReason() const { return m_reason; }

  signals:
    void stateChanged(const ActivityState& state);
    void availabilityChanged(bool available, const QString& reason);

  private:
    ActivityState observe(const ActivitySample& sample) const;
    void setAvailable(bool available, const QString& reason);
    void change(const ActivityState& state);

    ActivitySource& m_source;
    ActivitySettings& m_settings;
    const ActivityClock& m_clock;
    Timing m_timing;
    QTimer m_timer;
    ActivityState m_state;
    ActivityState m_candidate;
    std::chrono::steady_clock::time_point m_candidateSince;
    std::chrono::steady_clock::time_point m_lastChange;
    bool m_changedOnce = false;
    bool m_available = true;
    bool m_failing = false;
    QString m_reason;
};
