#pragma once
// When someone speaks, from the transcript's word times: the scoring passes
// over frames outside these spans without running the model.

#include <cstdint>
#include <utility>
#include <vector>

namespace vorlane::pipeline::active_speaker::speech {

using MsPair = std::pair<std::int64_t, std::int64_t>;

struct SpeechMask {
    // Sorted by start, disjoint; both ends belong to the span.
    std::vector<MsPair> spans;

    // Every pair widened to (s - pad, max(s, e) + pad), sorted, and pairs
    // whose start is at most `gap` past the current span's end merged into it.
    static SpeechMask make(std::vector<MsPair> pairs, std::int64_t pad, std::int64_t gap);

    // Whether t lies inside a span. A mask without spans is all silence.
    bool is_speech(std::int64_t t) const;
};

}  // namespace vorlane::pipeline::active_speaker::speech
