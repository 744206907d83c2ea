/*
 * Puts lists of scene cuts into strictly ascending order, also while reading them from JSON.
 */
#include "domain/shots.h"

#include <algorithm>

namespace vorlane::domain::shots {

void normalize_cuts(std::vector<std::int64_t>& cuts) {
    std::sort(cuts.begin(), cuts.end());
    // unique drops only neighbouring repeats, hence the sort first: {900, 0, 900} becomes {0,
    // 900}.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
}

}  // namespace vorlane::domain::shots

namespace vorlane::json::shot_cuts {

ReadResult<std::vector<std::int64_t>> read(const Node& node) {
    auto cuts = json::read<std::vector<std::int64_t>>(node);
    if (cuts) domain::shots::normalize_cuts(*cuts);
    return cuts;
}

}  // namespace vorlane::json::shot_cuts
