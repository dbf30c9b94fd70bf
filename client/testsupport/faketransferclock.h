#pragma once

#include <gtest/gtest.h>

#include "transfers/transferclock.h"

// The tests' clock: it stands still until advanced, and rings the alarm asked for when advanced
// past it (as often as the controller asks again within the step).
class FakeTransferClock final : public TransferClock {
  public:
    FakeTransferClock(QDateTime now, QTimeZone zone)
        : m_now(std::move(now)), m_zone(std::move(zone)) {}

    QDateTime now() const override { return m_now; }
    QTimeZone zone() const override { return m_zone; }
    void wakeAt(const QDateTime& instant) override { m_alarm = instant; }

    const QDateTime& alarmAt() const { return m_alarm; }
    void advanceTo(const QDateTime& instant) {
        // An alarm asked for again and again at the same instant would never let time go on.
        for (int rung = 0; m_alarm.isValid() && m_alarm <= instant; ++rung) {
            if (rung == 1000) {
                ADD_FAILURE() << "the alarm rings without end at "
                              << m_alarm.toString(Qt::ISODate).toStdString();
                return;
            }
            m_now = std::max(m_now, m_alarm);
            m_alarm = {};
            emit alarm();
        }
        m_now = instant;
    }
    void advance(qint64 seconds) { advanceTo(m_now.addSecs(seconds)); }

  private:
    QDateTime m_now;
    QTimeZone m_zone;
    QDateTime m_alarm;
};
