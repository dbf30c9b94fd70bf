#pragma once

#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

// One progress line of the downloader, read once where it is read (DownloadGraber).
struct DownloadProgress {
    // Every expected byte has arrived (also when none was expected).
    bool complete = false;
    double bytesPerSecondSinceStart = 0;
    qint64 bytesExpected = 0;
    qint64 bytesCompleted = 0;
    // Zero when the line leaves them out.
    qint64 filesExpected = 0;
    qint64 filesCompleted = 0;

    bool operator==(const DownloadProgress&) const = default;

    // What the controller reports itself between two runs: every count zero, so complete.
    static DownloadProgress zeroed();
    // Throws std::invalid_argument when a member that the views need is missing or mistyped:
    // the two byte counts, and the rate while bytes are still expected.
    static DownloadProgress fromJson(const nlohmann::ordered_json& record);
};
