/*
 * Gives the system's UTC time and zone, and serves wakeAt() with a single-shot timer that raises
 * alarm().
 */
#include "transfers/transferclock.h"

#include <algorithm>

SystemTransferClock::SystemTransferClock(QObject* parent) : TransferClock(parent) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &TransferClock::alarm);
}

QDateTime SystemTransferClock::now() const {
    return QDateTime::currentDateTimeUtc();
}

QTimeZone SystemTransferClock::zone() const {
    return QTimeZone::systemTimeZone();
}

void SystemTransferClock::wakeAt(const QDateTime& instant) {
    const qint64 msecs = now().msecsTo(instant);
    // A past instant fires at once. A far one fires early, after 60 seconds, so the listener has
    // to ask again.
    m_timer.start(static_cast<int>(std::clamp<qint64>(msecs, 0, 60000)));
}
