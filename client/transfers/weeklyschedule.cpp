/*
 * Turns the weekly ranges into text and back, and finds which range holds at a moment and when
 * that next changes. Parsing checks the lines one by one and then compares the ranges in pairs for
 * overlaps. Both the overlap check and the lookups turn a range on a given date into two instants
 * with span, which leaves skipped wall-clock times to instant. Spans are half open, so one range
 * may start at the very minute another ends. Since a range can cross midnight, the lookups start
 * from the day before.
 */
#include "transfers/weeklyschedule.h"

#include <QRegularExpression>
#include <algorithm>

#include "transfers/ratetext.h"

namespace {

const char* const kDayNames[7] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
// Bits 0 to 4, Monday to Friday.
constexpr quint8 kWorkdays = 0x1f;
const QTime kWorkStart(9, 0);
const QTime kWorkEnd(19, 0);

// Walks the runs of neighbouring set bits: three days or more become a span, two are listed
// singly. For 0x5f the first run is bits 0 to 4, giving "mon-fri"; bit 5 is clear and bit 6 stands
// alone, giving "mon-fri,sun".
QString daysText(quint8 days) {
    QStringList parts;
    for (int d = 0; d < 7;) {
        if (!(days & (1 << d))) {
            ++d;
            continue;
        }
        int last = d;
        while (last + 1 < 7 && (days & (1 << (last + 1))))
            ++last;
        parts << (last - d >= 2 ? QString::fromLatin1(kDayNames[d]) + QLatin1Char('-') +
                                      QString::fromLatin1(kDayNames[last])
                                : QString::fromLatin1(kDayNames[d]));
        if (last - d == 1)
            parts << QString::fromLatin1(kDayNames[last]);
        d = last + 1;
    }
    return parts.join(QLatin1Char(','));
}

int dayIndex(const QString& name) {
    for (int d = 0; d < 7; ++d) {
        if (name.compare(QLatin1String(kDayNames[d]), Qt::CaseInsensitive) == 0)
            return d;
    }
    return -1;
}

// A single name is its own first and last, as front and back are then the same element. Spans do
// not wrap around the week: "fri-mon" is refused and has to be written "fri-sun,mon". An empty
// part, as in "mon,", is refused too, while repeated days simply merge in the mask.
std::optional<quint8> parseDays(const QString& text) {
    quint8 days = 0;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QStringList span = part.split(QLatin1Char('-'));
        if (span.size() > 2)
            return std::nullopt;
        const int first = dayIndex(span.front());
        const int last = dayIndex(span.back());
        if (first < 0 || last < 0 || last < first)
            return std::nullopt;
        for (int d = first; d <= last; ++d)
            days |= static_cast<quint8>(1 << d);
    }
    return days;
}

// The instant of a wall-clock time on a date in zone; a time that the zone skips (the hour lost
// to daylight saving) is taken as the first instant after the gap.
QDateTime instant(const QDate& date, const QTime& time, const QTimeZone& zone) {
    QDateTime at(date, time, zone);
    if (at.isValid())
        return at;
    // Tries the following minutes one by one, for up to three hours. With 02:00 to 03:00 skipped
    // and 02:30 reported invalid, the 30th step reaches 03:00. addSecs wraps at midnight, so the
    // comparison with time keeps out an early hour of the same date; the fallback is then the
    // start of the next day.
    for (int minutes = 1; minutes <= 180; ++minutes) {
        QDateTime later(date, time.addSecs(minutes * 60), zone);
        if (later.isValid() && later.time() >= time)
            return later;
    }
    return QDateTime(date.addDays(1), QTime(0, 0), zone);
}

// The span of a range on the day it starts: [start, end) as instants.
std::pair<QDateTime, QDateTime> span(const ScheduleRange& range, const QDate& day,
                                     const QTimeZone& zone) {
    const QDateTime start = instant(day, range.start, zone);
    // 22:00-06:00 on a Monday ends on Tuesday at 06:00. The two ends are converted separately, so
    // in a night that loses an hour to daylight saving this span lasts seven hours, not eight.
    const QDate endDay = range.end <= range.start ? day.addDays(1) : day;
    return {start, instant(endDay, range.end, zone)};
}

bool onDay(const ScheduleRange& range, const QDate& day) {
    return range.days & (1 << (day.dayOfWeek() - 1));
}

}  // namespace

// The fields and their separators have to fit the pattern in WeeklySchedule::parse, or stored
// schedules could not be read back.
QString ScheduleRange::text() const {
    return daysText(days) + QLatin1Char(' ') + start.toString(QStringLiteral("HH:mm")) +
           QLatin1Char('-') + end.toString(QStringLiteral("HH:mm")) + QLatin1Char(' ') +
           rateSettingText(download) + QLatin1Char(' ') + rateSettingText(upload);
}

WeeklySchedule WeeklySchedule::workingHours(qint64 download, qint64 upload) {
    return WeeklySchedule({ScheduleRange{kWorkdays, kWorkStart, kWorkEnd, download, upload}});
}

bool WeeklySchedule::isWorkingHours() const {
    return m_ranges.size() == 1 && m_ranges.front().days == kWorkdays &&
           m_ranges.front().start == kWorkStart && m_ranges.front().end == kWorkEnd;
}

QStringList WeeklySchedule::lines() const {
    QStringList out;
    for (const ScheduleRange& range : m_ranges)
        out << range.text();
    return out;
}

std::optional<WeeklySchedule> WeeklySchedule::parse(const QStringList& lines, QString* error) {
    // Captures 1 is the days, 2 to 5 the hours and minutes, 6 and 7 the caps. Hours need two
    // digits, so "9:00" does not match.
    static const QRegularExpression kLine(
        QStringLiteral(R"(^\s*(\S+)\s+(\d\d):(\d\d)-(\d\d):(\d\d)\s+(\S+)\s+(\S+)\s*$)"));
    QVector<ScheduleRange> ranges;
    for (int i = 0; i < lines.size(); ++i) {
        const QString where =
            QStringLiteral("Schedule range %1 (\"%2\"): ").arg(i + 1).arg(lines[i]);
        const QRegularExpressionMatch m = kLine.match(lines[i]);
        if (!m.hasMatch()) {
            *error = where + QStringLiteral(
                                 "write it as days, times and two caps, such as "
                                 "\"mon-fri 09:00-19:00 10M 0\"");
            return std::nullopt;
        }
        ScheduleRange range;
        const auto days = parseDays(m.captured(1));
        if (!days) {
            *error = where + QStringLiteral("the days are not mon, tue, wed, thu, fri, sat, sun");
            return std::nullopt;
        }
        range.days = *days;
        range.start = QTime(m.captured(2).toInt(), m.captured(3).toInt());
        range.end = QTime(m.captured(4).toInt(), m.captured(5).toInt());
        // The pattern lets through any two digits, such as 25:00 or 24:00, and QTime refuses them
        // here. A range up to midnight ends at 00:00, which span places on the next day.
        if (!range.start.isValid() || !range.end.isValid()) {
            *error = where + QStringLiteral("not a time of day");
            return std::nullopt;
        }
        // Without this, span would treat equal times as running past midnight and make the range
        // last a whole day.
        if (range.start == range.end) {
            *error = where + QStringLiteral("the range is empty");
            return std::nullopt;
        }
        const auto download = parseRate(m.captured(6));
        const auto upload = parseRate(m.captured(7));
        if (!download || !upload) {
            *error = where + QStringLiteral("a cap is not a rate (such as 20M, 512K or 0)");
            return std::nullopt;
        }
        range.download = *download;
        range.upload = *upload;
        ranges << range;
    }
    // Two ranges overlap when their spans meet on some day of a sample week (a range across
    // midnight reaches into the next day, Sunday's into Monday).
    const QDate monday(2024, 1, 1);
    // UTC has no daylight saving changes, so the result does not depend on the user's zone.
    const QTimeZone utc = QTimeZone::utc();
    for (int a = 0; a < ranges.size(); ++a) {
        for (int b = a + 1; b < ranges.size(); ++b) {
            for (int da = 0; da < 7; ++da) {
                if (!onDay(ranges[a], monday.addDays(da)))
                    continue;
                // One day more on either side of the week catches ranges that meet across its
                // edge. With "sun" 22:00-06:00 as the first range and "mon" 05:00-07:00 as the
                // second, the clash shows at da 6 and db 7; in the other order, at da 0 and db -1.
                for (int db = -1; db < 8; ++db) {
                    const QDate dayB = monday.addDays(db);
                    if (!onDay(ranges[b], dayB))
                        continue;
                    const auto [sa, ea] = span(ranges[a], monday.addDays(da), utc);
                    const auto [sb, eb] = span(ranges[b], dayB, utc);
                    // Strict comparisons let ranges touch: 09:00-12:00 and 12:00-14:00 on the same
                    // day pass.
                    if (sa < eb && sb < ea) {
                        *error = QStringLiteral("Schedule ranges %1 and %2 overlap")
                                     .arg(a + 1)
                                     .arg(b + 1);
                        return std::nullopt;
                    }
                }
            }
        }
    }
    return WeeklySchedule(ranges);
}

QVector<QDateTime> WeeklySchedule::boundaries(const QDateTime& from, const QTimeZone& zone) const {
    QVector<QDateTime> out;
    const QDate today = from.toTimeZone(zone).date();
    // Yesterday is included for ranges still running past midnight. The days ahead must reach a
    // full week: with a single range on Monday 09:00-10:00, the next start after Monday 11:00 is
    // at d = 7. Instants before from are in the list as well, so the caller has to skip them.
    for (int d = -1; d <= 8; ++d) {
        const QDate day = today.addDays(d);
        for (const ScheduleRange& range : m_ranges) {
            if (!onDay(range, day))
                continue;
            const auto [start, end] = span(range, day, zone);
            out << start << end;
        }
    }
    // Ranges are stored in the order given, not by time, and at() relies on the first later entry
    // being the nearest.
    std::sort(out.begin(), out.end());
    return out;
}

WeeklySchedule::InForce WeeklySchedule::at(const QDateTime& moment, const QTimeZone& zone) const {
    InForce result;
    const QDate today = moment.toTimeZone(zone).date();
    // The range of yesterday may still run past midnight.
    for (int d = -1; d <= 0 && !result.range; ++d) {
        const QDate day = today.addDays(d);
        for (const ScheduleRange& range : m_ranges) {
            if (!onDay(range, day))
                continue;
            const auto [start, end] = span(range, day, zone);
            if (start <= moment && moment < end) {
                // Points into m_ranges, so it is valid only while this schedule lives and its
                // ranges stay unchanged.
                result.range = &range;
                result.until = end;
                break;
            }
        }
    }
    // Between ranges the next boundary is the start of the coming one. A schedule without ranges
    // has no boundaries, and until stays invalid.
    if (!result.range) {
        for (const QDateTime& boundary : boundaries(moment, zone)) {
            if (boundary > moment) {
                result.until = boundary;
                break;
            }
        }
    }
    return result;
}
