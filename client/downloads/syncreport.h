#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// What the last synchronisation of a project left in its local folder: of each remote folder,
// the listed files checked on disk, and the frames its image sequences lack on the farm.
struct SyncReport {
    struct Sequence {
        QString name;  // "Images/camera1/frame_####.png"
        qint64 first = 0;
        qint64 last = 0;
        qint64 frames = 0;  // listed between first and last
        qint64 missingFrames = 0;
        QString missing;  // "101–103, 120"
        bool operator==(const Sequence&) const = default;
    };
    struct Folder {
        qint64 files = 0;
        qint64 filesVerified = 0;
        qint64 bytes = 0;
        qint64 bytesVerified = 0;
        QStringList failedCheck;
        std::vector<Sequence> sequences;
        bool operator==(const Folder&) const = default;
    };

    QDateTime at;                       // when the last of its folders reported
    std::map<QString, Folder> folders;  // by remote folder

    bool operator==(const SyncReport&) const = default;

    qint64 files() const;
    qint64 filesVerified() const;
    qint64 bytes() const;
    qint64 bytesVerified() const;
    // Every listed file is checked on disk (and there is one at least).
    bool complete() const;

    // The "Report" member of a progress line, when it has one; throws std::invalid_argument
    // when it is there but unreadable. folder is filled with the remote folder it names.
    static std::optional<Folder> folderFromJson(const nlohmann::ordered_json& record,
                                                QString& folder);
};
