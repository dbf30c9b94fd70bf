#pragma once

#include <QString>

#include <chrono>
#include <optional>

// Why a project's downloader ended without completing its pass, as its row and detail panel
// say it, and when the controller starts it again by itself.
struct DownloadFailure {
    enum class Kind {
        // The listing or the files could not be fetched (a farm outage, a lost connection).
        Unreachable,
        // The local folder's disk cannot hold what is still to come.
        NotEnoughSpace,
        // The farm answered 401 or 403: a new authorization, in a later poll, is waited for.
        Refused,
        // Anything else: the downloader failed or crashed.
        Failed,
    };

    Kind kind = Kind::Failed;
    // NotEnoughSpace: the two figures as the downloader wrote them ("12.4 GiB", "3.1 GiB").
    QString toDownload;
    QString free;
    // Refused: the status the farm answered.
    int status = 0;
    // When the downloader starts again by itself; none while a new authorization is awaited.
    std::optional<std::chrono::milliseconds> retryIn;

    bool operator==(const DownloadFailure&) const = default;

    // What the user reads: "Cannot reach the download server, trying again in 2 min",
    // "Not enough disk space: 12.4 GiB to download, 3.1 GiB free", "The farm refused the
    // download (403)".
    QString text() const;
    // The same in a few words, for a list row: "Unreachable, 2 min", "Disk full",
    // "Refused (403)", "Stopped, 5 min".
    QString shortText() const;

    // The failure of a run from its exit (crashed: it did not exit by itself) and what it wrote
    // on its standard error.
    static DownloadFailure fromExit(int exitCode, bool crashed, const QString& stderrText);
};
