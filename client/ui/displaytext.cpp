/*
 * Formats values without keeping any state: each function turns its arguments into a short English
 * text or a percentage. renderingStatus() falls back on titleCase(), and activityState() builds on
 * cap(). Numbers are written with a decimal point whatever the user's locale.
 */
#include "ui/displaytext.h"

#include <algorithm>
#include <cmath>

namespace displaytext {

QString titleCase(const QString& text) {
    QString out;
    out.reserve(text.size());
    bool inWord = false;
    for (const QChar c : text) {
        if (c.isLetter()) {
            out += inWord ? c.toLower() : c.toUpper();
            inWord = true;
        } else {
            out += c;
            inWord = false;
        }
    }
    return out;
}

QString renderingStatus(const QString& status) {
    // Without this case titleCase() would give "Inprogress", as there is no separator to split the
    // words.
    if (status == QLatin1String("inprogress"))
        return QStringLiteral("In progress");
    return titleCase(status);
}

QString cost(double credits) {
    // Halfway values go to the even neighbour whatever rounding mode the process runs in.
    const double floor = std::floor(credits);
    const double fraction = credits - floor;
    double whole = floor;
    // fmod() gives -1 for a negative odd floor, so the test is against 0. For -1.5 the floor is
    // -2, which is even, and the result stays -2.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(floor, 2.0) != 0.0))
        whole = floor + 1.0;
    return QStringLiteral("%1 TC").arg(whole + 0.0, 0, 'f', 0);  // + 0.0: no "-0"
}

QString rate(double bytesPerSecond) {
    return QString::number(bytesPerSecond / 1024.0 / 1024.0, 'f', 2) + QStringLiteral(" MB/s");
}

int uploadPercent(qint64 offset, qint64 fileSize, bool uploaded) {
    if (fileSize <= 0)
        return uploaded ? 100 : 0;
    // Computed in doubles, so that 100 times the offset cannot overflow a qint64.
    const double percent = 100.0 * static_cast<double>(offset) / static_cast<double>(fileSize);
    return std::clamp(static_cast<int>(std::floor(percent)), 0, 100);
}

QString cap(qint64 bytesPerSecond) {
    constexpr qint64 kKiB = 1024;
    constexpr qint64 kMiB = 1024 * 1024;
    // Rounded to the nearest KiB but never shown as 0: 1536 gives 2 KiB/s and 300 gives 1 KiB/s.
    if (bytesPerSecond < kMiB)
        return QStringLiteral("%1 KiB/s")
            .arg(std::max<qint64>(1, (bytesPerSecond + kKiB / 2) / kKiB));
    const double mebibytes = static_cast<double>(bytesPerSecond) / kMiB;
    // Three digits in 'g' format would turn 1000 into "1e+03", hence six from 100 MiB/s on.
    return QStringLiteral("%1 MiB/s").arg(QString::number(mebibytes, 'g', mebibytes < 100 ? 3 : 6));
}

QString activityState(const ActivityState& state, const TransferCaps& caps) {
    const QString downloads = caps.download ? QStringLiteral("downloads at ") + cap(*caps.download)
                                            : QStringLiteral("downloads at full speed");
    switch (state.kind) {
        case ActivityState::Kind::Working:
            return QStringLiteral("Working in %1: %2").arg(state.application, downloads);
        case ActivityState::Kind::Away:
            return QStringLiteral("Away: ") + downloads;
        case ActivityState::Kind::Schedule:
            break;
    }
    return {};
}

}  // namespace displaytext
