#pragma once

#include <QMetaType>
#include <QString>

// Which of the transfer caps applies because of what the user does.
struct ActivityState {
    enum class Kind {
        Schedule,  // the user is neither working in a listed application nor away: the schedule
        Working,   // a listed application is in front: "While I work"
        Away,      // the session is locked or there was no input for a while: "While away"
    };
    Kind kind = Kind::Schedule;
    QString application;  // while Working: the application's display name ("Blender")

    friend bool operator==(const ActivityState& a, const ActivityState& b) {
        return a.kind == b.kind && a.application == b.application;
    }
    friend bool operator!=(const ActivityState& a, const ActivityState& b) { return !(a == b); }
};

Q_DECLARE_METATYPE(ActivityState)
