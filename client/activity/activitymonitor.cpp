/*
 * Samples the activity source on a timer and announces a new state once it has lasted. Each poll
 * checks the settings, then the sample's status, and only then turns the sample into a candidate
 * state, which must pass a settling time and a minimum hold before it takes effect. When the
 * feature is off or the source gives no usable sample, the default state applies at once, without
 * those waits.
 */
#include "activity/activitymonitor.h"

#include <exception>

#include "activity/activityapplications.h"
#include "base/logger.h"

namespace {

QString describe(const ActivityState& state) {
    switch (state.kind) {
        case ActivityState::Kind::Working:
            return QStringLiteral("While I work: ") + state.application;
        case ActivityState::Kind::Away:
            return QStringLiteral("While away");
        case ActivityState::Kind::Schedule:
            break;
    }
    return QStringLiteral("the schedule");
}

}  // namespace

ActivityMonitor::ActivityMonitor(ActivitySource& source, ActivitySettings& settings,
                                 const ActivityClock& clock, QObject* parent)
    : ActivityMonitor(source, settings, clock, Timing{}, parent) {}

ActivityMonitor::ActivityMonitor(ActivitySource& source, ActivitySettings& settings,
                                 const ActivityClock& clock, Timing timing, QObject* parent)
    : QObject(parent), m_source(source), m_settings(settings), m_clock(clock), m_timing(timing) {
    // Lets the state travel as a signal argument through queued connections.
    qRegisterMetaType<ActivityState>();
    m_timer.setInterval(static_cast<int>(m_timing.poll.count()));
    connect(&m_timer, &QTimer::timeout, this, &ActivityMonitor::poll);
    // An edited list or the off switch counts from the next reading, as a switch of window does.
    connect(&m_settings, &ActivitySettings::changed, this, [this] {
        // Before start() the timer is inactive, and a settings change takes no sample.
        if (m_timer.isActive())
            poll();
    });
}

void ActivityMonitor::start() {
    m_timer.start();
    poll();
}

void ActivityMonitor::poll() {
    const auto now = m_clock.now();
    if (!m_settings.options().enabled) {
        // Without this reset, a candidate from before the switch-off would keep its old start time
        // and could pass the settling check on the first poll after switching on.
        m_candidate = {};
        change({});
        return;
    }
    ActivitySample sample;
    try {
        sample = m_source.sample();
    } catch (const std::exception& e) {
        // A throwing source takes the same path as one that reports a failure itself.
        sample.status = ActivitySample::Status::Failed;
        sample.reason = QString::fromUtf8(e.what());
    }
    switch (sample.status) {
        case ActivitySample::Status::Ok:
            if (m_failing) {
                m_failing = false;
                tarvolog::logger().info(
                    QStringLiteral("ActivityMonitor - the activity source answers again"));
            }
            setAvailable(true, {});
            break;
        case ActivitySample::Status::Failed:
            // The flag limits the warning to the first of a run of failures, not one per poll.
            if (!m_failing) {
                m_failing = true;
                tarvolog::logger().warning(QStringLiteral("ActivityMonitor - the activity source "
                                                          "failed (%1): the schedule alone applies")
                                               .arg(sample.reason));
            }
            setAvailable(false, sample.reason);
            m_candidate = {};
            change({});
            return;
        case ActivitySample::Status::NotAvailable:
            // This compares with the previous availability, so it must run before setAvailable()
            // overwrites it.
            if (m_available || m_reason != sample.reason)
                tarvolog::logger().info(
                    QStringLiteral(
                        "ActivityMonitor - not available (%1): the schedule alone applies")
                        .arg(sample.reason));
            setAvailable(false, sample.reason);
            m_candidate = {};
            change({});
            return;
    }

    const ActivityState observed = observe(sample);
    // Any different reading restarts the settling time. With a settle of 10 s, an application
    // first seen at 0 s and replaced at 6 s never takes effect, and its successor can do so from
    // 16 s.
    if (observed != m_candidate) {
        m_candidate = observed;
        m_candidateSince = now;
    }
    if (m_candidate == m_state)
        return;
    if (now - m_candidateSince < m_timing.settle)
        return;
    // The hold counts from the last change of any kind, fallbacks included. The candidate is kept
    // meanwhile, so a later poll applies it if it still stands. Before the first change there is
    // no time to count from.
    if (m_changedOnce && now - m_lastChange < m_timing.minHold)
        return;
    change(m_candidate);
}

ActivityState ActivityMonitor::observe(const ActivitySample& sample) const {
    // Either sign is enough, and a value the source leaves out counts as no sign. Being away goes
    // before the application, so a listed one in front of a locked screen is not work.
    if ((sample.locked && *sample.locked) ||
        (sample.sinceLastInput && *sample.sinceLastInput >= m_timing.away))
        return {ActivityState::Kind::Away, {}};
    if (const auto application =
            activityapplications::match(m_settings.options().applications, sample.activeProcess))
        return {ActivityState::Kind::Working, activityapplications::displayName(*application)};
    return {};
}

void ActivityMonitor::setAvailable(bool available, const QString& reason) {
    if (available == m_available && reason == m_reason)
        return;
    m_available = available;
    m_reason = reason;
    emit availabilityChanged(m_available, m_reason);
}

void ActivityMonitor::change(const ActivityState& state) {
    // Polls that repeat the state in force stop here, so they neither extend the hold nor emit
    // again.
    if (state == m_state)
        return;
    m_state = state;
    m_lastChange = m_clock.now();
    m_changedOnce = true;
    tarvolog::logger().info(QStringLiteral("ActivityMonitor - now ") + describe(m_state));
    emit stateChanged(m_state);
}
