#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <optional>

#include "transfers/weeklyschedule.h"

class QSettings;

// What the user chose for the transfers, as the settings store keeps it:
//   "transfers/download_cap", "transfers/upload_cap": a rate ("20M", "512K", "0": no cap);
//   "transfers/schedule_enabled": true or false;
//   "transfers/schedule": the ranges, one text per range (WeeklySchedule::parse).
struct TransferSettings {
    qint64 downloadCap = 0;
    qint64 uploadCap = 0;
    bool scheduleEnabled = false;
    WeeklySchedule schedule;

    bool operator==(const TransferSettings& other) const = default;

    // nullopt with *error saying which value is wrong and why.
    static std::optional<TransferSettings> read(const QSettings& store, QString* error);
    void write(QSettings& store) const;
};

// "Pause all transfers": not paused, paused until an instant, or until resumed. Kept under
// "transfers/paused_until" (an ISO 8601 instant in UTC, or "until resumed") so that it outlives
// a restart until its time has passed.
struct PauseState {
    bool paused = false;
    QDateTime until;  // UTC; invalid while paused: until resumed

    bool operator==(const PauseState& other) const {
        return paused == other.paused && (!paused || until == other.until);
    }
    bool untilResumed() const { return paused && !until.isValid(); }

    // Not paused for a missing, unreadable or past value.
    static PauseState read(const QSettings& store, const QDateTime& now);
    void write(QSettings& store) const;
};

// The caps in force and why (bytes per second, 0: no cap).
struct Caps {
    enum class Source {
        Settings,  // the plain caps
        Schedule,  // a range of the weekly schedule
        Working,   // "While I work": a listed application is in front
        Away,      // "While away": the session is locked or idle
    };
    qint64 download = 0;
    qint64 upload = 0;
    Source source = Source::Settings;
    bool workingHours = false;  // the schedule is the working-hours preset
    QDateTime until;            // when this changes next (a schedule boundary); invalid: never
    QString application;        // while Working: the application's display name ("Blender")

    bool operator==(const Caps& other) const = default;
};

Q_DECLARE_METATYPE(TransferSettings)
Q_DECLARE_METATYPE(PauseState)
Q_DECLARE_METATYPE(Caps)
