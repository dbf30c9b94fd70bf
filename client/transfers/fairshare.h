#pragma once

#include <QtGlobal>
#include <optional>
#include <vector>

// Max-min fair division of a cap: every taker gets the same share, except that one that wants
// less than its share gets what it wants and leaves the rest to the others. demands: what each
// taker wants (nullopt: as much as it can get). The shares, in the same order, add up to the cap
// (less when everyone wants less); none is below 1 byte per second, so that a share never reads
// as "no cap".
std::vector<qint64> maxMinShares(qint64 cap, const std::vector<std::optional<qint64>>& demands);
