#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace activityapplications {

// The listed application that a process is, by name: case, blanks, dots and dashes aside, the
// process name holds the listed name ("blender" is "blender", "houdini" is "houdinifx",
// "cinema 4d" is "Cinema 4D", "nuke" is "Nuke13.2"). Empty when none is.
std::optional<QString> match(const QStringList& applications, const QString& processName);

// How the application is named to the user: "Blender", "3ds Max", "After Effects"; a name the
// client does not know with its words capitalised.
QString displayName(const QString& listedName);

}  // namespace activityapplications
