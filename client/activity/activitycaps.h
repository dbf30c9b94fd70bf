#pragma once

#include <QtGlobal>

#include <optional>

#include "activity/activitysettings.h"
#include "activity/activitystate.h"

// A download and an upload cap in bytes per second; empty: no cap.
struct TransferCaps {
    std::optional<qint64> download;
    std::optional<qint64> upload;

    friend bool operator==(const TransferCaps&, const TransferCaps&) = default;
};

namespace activitycaps {

// "While I work" without a cap of the user's nor one of the schedule.
inline constexpr qint64 kDefaultWorkCap = 10 * 1024 * 1024;

// The caps in force for what the user does, from the schedule's caps in force:
// - Schedule: the schedule's;
// - Working: the user's "While I work" cap, never above the schedule's; without one, a quarter
//   of the schedule's, or kDefaultWorkCap when the schedule has none;
// - Away: the user's "While away" cap, else no cap.
// A pause is not the activity's business: it holds whatever this says.
TransferCaps capsFor(const ActivityState& state, const ActivityOptions& options,
                     const TransferCaps& schedule);

}  // namespace activitycaps
