#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

// What a progress line of the downloader tells the views.
struct DownloadProgress {
    // Every expected byte has arrived (also when none was expected).
    bool complete = false;
    double bytesPerSecondSinceStart = 0;
    // The bytes on disk so far, as the line counts them (resumed ones included).
    std::int64_t bytesCompleted = 0;

    bool operator==(const DownloadProgress&) const = default;

    // Throws std::invalid_argument when a member that the views need is missing or mistyped.
    static DownloadProgress fromJson(const nlohmann::ordered_json& record);
};
