/*
 * Merges padded word times into sorted, disjoint spans, the order the binary search in the lookup
 * relies on.
 */
#include "pipeline/active_speaker/speech.h"

#include <algorithm>

namespace vorlane::pipeline::active_speaker::speech {

SpeechMask SpeechMask::make(std::vector<MsPair> pairs, std::int64_t pad, std::int64_t gap) {
    for (MsPair& p : pairs) p = {p.first - pad, std::max(p.first, p.second) + pad};
    std::sort(pairs.begin(), pairs.end());
    SpeechMask mask;
    // With pad 200 and gap 300, (1000, 1400) and (2000, 2500) widen to (800, 1600) and (1800,
    // 2700), which merge because 1800 <= 1600 + 300.
    for (const MsPair& p : pairs) {
        if (!mask.spans.empty() && p.first <= mask.spans.back().second + gap)
            mask.spans.back().second = std::max(mask.spans.back().second, p.second);
        else
            mask.spans.push_back(p);
    }
    return mask;
}

bool SpeechMask::is_speech(std::int64_t t) const {
    auto after = std::upper_bound(spans.begin(), spans.end(), t,
                                  [](std::int64_t value, const MsPair& span) { return value < span.first; });
    // No span starts at or before t.
    if (after == spans.begin()) return false;
    return std::prev(after)->second >= t;
}

}  // namespace vorlane::pipeline::active_speaker::speech
