/*
 * Works out the transfer caps for the current activity from the user's options and the schedule's
 * caps, download and upload independently.
 */
#include "activity/activitycaps.h"

#include <algorithm>

namespace {

std::optional<qint64> workCap(const std::optional<qint64>& chosen,
                              const std::optional<qint64>& schedule) {
    // The lower of the two wins: 8 chosen against 5 scheduled gives 5.
    if (chosen)
        return schedule ? std::min(*chosen, *schedule) : *chosen;
    // Integer division would turn a schedule cap of 3 into 0, so the result is held at 1 or more.
    if (schedule)
        return std::max<qint64>(1, *schedule / 4);
    return activitycaps::kDefaultWorkCap;
}

}  // namespace

namespace activitycaps {

TransferCaps capsFor(const ActivityState& state, const ActivityOptions& options,
                     const TransferCaps& schedule) {
    switch (state.kind) {
        case ActivityState::Kind::Working:
            return {workCap(options.workDownloadCap, schedule.download),
                    workCap(options.workUploadCap, schedule.upload)};
        case ActivityState::Kind::Away:
            // The schedule's caps play no part here, so an unset option lifts them.
            return {options.awayDownloadCap, options.awayUploadCap};
        case ActivityState::Kind::Schedule:
            break;
    }
    return schedule;
}

}  // namespace activitycaps
