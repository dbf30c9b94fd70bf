#pragma once

#include <QString>

// The default download folder of a project: one folder directly inside the base folder, named
// after the project's id and file name.
namespace downloadfolder {

// "<id>_<file name>" with "/" and "\" replaced by "_" and the extension cut from the last "."
// on, when a "." stands before the last character ("4821_scene.v2.max" -> "4821_scene.v2",
// "4821_shot." stays).
QString projectFolderName(qint64 projectId, const QString& fileName);

// The folder name inside base, in the form of the platform the client runs on.
QString joinNative(const QString& base, const QString& name);

// Windows form: "\" separators, runs of separators made one (a leading "\\" of a network share
// kept), no separator left at the end of base.
QString joinWindows(const QString& base, const QString& name);
// Form of every other platform: "/" separators, runs made one, no separator left at the end of
// base (unless base is the root).
QString joinPosix(const QString& base, const QString& name);

}  // namespace downloadfolder
