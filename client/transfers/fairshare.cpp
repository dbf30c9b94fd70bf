/*
 * Hands out a rate cap from the smallest demand up, so that what a modest taker leaves is split
 * among those still waiting.
 */
#include "transfers/fairshare.h"

#include <algorithm>
#include <numeric>

std::vector<qint64> maxMinShares(qint64 cap, const std::vector<std::optional<qint64>>& demands) {
    std::vector<qint64> shares(demands.size(), 0);
    std::vector<std::size_t> order(demands.size());
    std::iota(order.begin(), order.end(), 0);
    // The smallest demands first; unbounded ones last.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (!demands[b])
            return demands[a].has_value();
        return demands[a] && *demands[a] < *demands[b];
    });
    qint64 left = cap;
    for (std::size_t i = 0; i < order.size(); ++i) {
        // With a cap of 12 and demands 2, none, none: 12 / 3 = 4 gives 2, then 10 / 2 = 5 and 5 /
        // 1 = 5.
        const qint64 even = left / static_cast<qint64>(order.size() - i);
        const std::optional<qint64>& demand = demands[order[i]];
        const qint64 share = std::max<qint64>(demand ? std::min(*demand, even) : even, 1);
        shares[order[i]] = share;
        left = std::max<qint64>(left - share, 0);
    }
    return shares;
}
