#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimeZone>
#include <QTimer>

// The time as the transfer controller sees it: the instant, the local time zone that the
// schedule is written in, and one alarm. Tests put a clock of their own in its place.
class TransferClock : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

    virtual QDateTime now() const = 0;
    virtual QTimeZone zone() const = 0;
    // alarm() at that instant (or soon after); replaces the alarm asked for before.
    virtual void wakeAt(const QDateTime& instant) = 0;

  signals:
    void alarm();
};

// The system's clock and time zone. Alarms further than a minute away are taken a minute at a
// time, so that a suspended machine or a changed clock is noticed within that minute.
class SystemTransferClock final : public TransferClock {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SystemTransferClock)

  public:
    explicit SystemTransferClock(QObject* parent = nullptr);

    QDateTime now() const override;
    QTimeZone zone() const override;
    void wakeAt(const QDateTime& instant) override;

  private:
    QTimer m_timer;
};
