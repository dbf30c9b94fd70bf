#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QTimeZone>
#include <QVector>
#include <optional>

// One range of the weekly schedule: from start to end on each of its weekdays, with caps of its
// own (bytes per second, 0: no cap). An end at or before the start runs past midnight into the
// next day, which still belongs to the range's weekday.
struct ScheduleRange {
    // Bit 0 Monday ... bit 6 Sunday (Qt's dayOfWeek() - 1).
    quint8 days = 0;
    QTime start;
    QTime end;
    qint64 download = 0;
    qint64 upload = 0;

    bool operator==(const ScheduleRange& other) const = default;
    // "mon-fri 09:00-19:00 10M 0": the days, the times and the two caps; see WeeklySchedule.
    QString text() const;
};

// The weekly timetable of caps, in the local time zone's wall-clock time: at any moment at most
// one range applies (ranges never overlap), and outside every range the plain caps do.
class WeeklySchedule {
  public:
    WeeklySchedule() = default;
    explicit WeeklySchedule(QVector<ScheduleRange> ranges) : m_ranges(std::move(ranges)) {}

    // "Working hours": Monday to Friday, 09:00 to 19:00, with these caps.
    static WeeklySchedule workingHours(qint64 download, qint64 upload);
    // True when the ranges are the working-hours days and times (whatever their caps).
    bool isWorkingHours() const;

    // One range per line of text, as ScheduleRange::text() writes them: days as "mon", "tue"...
    // "sun" joined by "," with "a-b" spans ("mon-fri,sun"), times as HH:MM, caps in the rate
    // form of the settings. Empty: an error text naming the line and what is wrong with it, or
    // ranges that overlap.
    static std::optional<WeeklySchedule> parse(const QStringList& lines, QString* error);
    QStringList lines() const;

    const QVector<ScheduleRange>& ranges() const { return m_ranges; }
    bool isEmpty() const { return m_ranges.isEmpty(); }
    bool operator==(const WeeklySchedule& other) const = default;

    // The range in force at a moment (in zone), and when it ends; none outside the ranges.
    struct InForce {
        const ScheduleRange* range = nullptr;
        QDateTime until;  // the end of the range, or the start of the next one
    };
    InForce at(const QDateTime& moment, const QTimeZone& zone) const;

  private:
    // Every start and end of a range between from and a week later, as instants.
    QVector<QDateTime> boundaries(const QDateTime& from, const QTimeZone& zone) const;

    QVector<ScheduleRange> m_ranges;
};
