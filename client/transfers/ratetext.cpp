/*
 * Turns rate text into whole bytes per second and back, counting in powers of 1024.
 * rateSettingText writes the form that parseRate reads, while rateDisplayText rounds and adds a
 * unit that parseRate refuses.
 */
#include "transfers/ratetext.h"

#include <cmath>

std::optional<qint64> parseRate(const QString& text) {
    QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    double scale = 1;
    const QChar last = t.back().toUpper();
    if (last == QLatin1Char('K'))
        scale = 1024.0;
    else if (last == QLatin1Char('M'))
        scale = 1024.0 * 1024;
    else if (last == QLatin1Char('G'))
        scale = 1024.0 * 1024 * 1024;
    if (scale != 1)
        t.chop(1);
    // Digits with at most one point: no sign, no exponent, no blanks inside.
    int points = 0;
    int digits = 0;
    for (const QChar c : t) {
        if (c == QLatin1Char('.'))
            ++points;
        else if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            ++digits;
        else
            return std::nullopt;
    }
    if (points > 1 || digits == 0)
        return std::nullopt;
    // "1.5M" is 1.5 * 1048576 = 1572864; a fraction of a byte is dropped.
    const double bytes = std::floor(t.toDouble() * scale);
    // Just under the qint64 limit of about 9.22e18, as the cast of a larger double is undefined.
    // "99999999999G" ends here.
    if (!(bytes < 9.2e18))
        return std::nullopt;
    return static_cast<qint64>(bytes);
}

QString rateSettingText(qint64 bytesPerSecond) {
    struct Unit {
        qint64 size;
        char suffix;
    };
    // Largest unit first, and only where it divides evenly: 1572864 becomes "1536K", and 0 falls
    // through to plain digits.
    for (const Unit unit :
         {Unit{qint64{1} << 30, 'G'}, Unit{qint64{1} << 20, 'M'}, Unit{qint64{1} << 10, 'K'}}) {
        if (bytesPerSecond >= unit.size && bytesPerSecond % unit.size == 0)
            return QString::number(bytesPerSecond / unit.size) + QLatin1Char(unit.suffix);
    }
    return QString::number(bytesPerSecond);
}

QString rateDisplayText(double bytesPerSecond) {
    const auto number = [](double value) {
        // One decimal below 100, none from there on; "20", not "20.0".
        const double rounded = value < 100 ? std::round(value * 10) / 10 : std::round(value);
        return QString::number(rounded, 'g', 6);
    };
    const double mib = bytesPerSecond / (1024.0 * 1024);
    // From 1000 rather than 1024, so 1000 MiB/s (0.98 GiB/s) already shows as "1 GB/s".
    if (mib >= 1000)
        return number(mib / 1024) + QStringLiteral(" GB/s");
    if (mib >= 1 || bytesPerSecond == 0)
        return number(mib) + QStringLiteral(" MB/s");
    return number(bytesPerSecond / 1024) + QStringLiteral(" KB/s");
}
