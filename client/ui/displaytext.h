#pragma once

#include <QString>
#include <QtGlobal>

#include "activity/activitycaps.h"
#include "activity/activitystate.h"

// How the rows of the downloads and uploads tabs put numbers and states into words.
namespace displaytext {

// Each word's first letter in capitals and the others in lower case; a word is a run of
// letters ("in_progress" gives "In_Progress").
QString titleCase(const QString& text);
// A project's rendering status: "In progress" for "inprogress", else the status in title case.
QString renderingStatus(const QString& status);
// A project's cost in credits, to the nearest whole number, halves to the even neighbour:
// "12 TC" for 12.5, "14 TC" for 13.5.
QString cost(double credits);
// A transfer rate in bytes per second as mebibytes per second with two decimals: "1.50 MB/s".
QString rate(double bytesPerSecond);
// Percentage of an upload: the whole part of 100 × offset ÷ size, within 0 and 100. An empty
// file is at 100 once uploaded and at 0 before.
int uploadPercent(qint64 offset, qint64 fileSize, bool uploaded);

// A cap in bytes per second for people: "10 MiB/s", "2.5 MiB/s", "512 KiB/s".
QString cap(qint64 bytesPerSecond);
// What the activity does to the downloads, for the tray's tooltip and the dashboard: "Working in
// Blender: downloads at 10 MiB/s", "Away: downloads at full speed"; empty under the schedule.
QString activityState(const ActivityState& state, const TransferCaps& caps);

}  // namespace displaytext
