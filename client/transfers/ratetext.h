#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// Rates as the settings and tarvosync-graber's -max-rate write them: a decimal number of bytes
// per second with an optional K, M or G (powers of 1024, either case), such as 512K or 1.5M;
// 0 is no cap.
std::optional<qint64> parseRate(const QString& text);
// The shortest of those forms that reads back to the same value ("20M", "512K", "1000").
QString rateSettingText(qint64 bytesPerSecond);
// For people: "20 MB/s", "12.4 MB/s", "512 KB/s" (powers of 1024, as the rows show rates).
QString rateDisplayText(double bytesPerSecond);
