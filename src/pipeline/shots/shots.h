#pragma once
// Scene cuts of a proxy video, from ffmpeg's scene-change score on frames
// scaled to a small height, over given time ranges (or the whole file).
//
//   auto cuts = TRY(shots::detect(proxy, {{0, 10'000}}, shots::ShotConfig::from_env(), progress));

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "error/error.h"
#include "events/pipeline.h"
#include "pipeline/chunking/chunking.h"

namespace vorlane::pipeline::shots {

namespace fs = std::filesystem;

inline constexpr float kDefaultThreshold = 0.3f;

struct ShotConfig {
    std::uint64_t min_shot_ms = 500;
    float threshold = kDefaultThreshold;
    std::uint32_t analysis_height = 144;

    // The defaults with the threshold of VORLANE_SHOTS_THRESHOLD: a finite
    // decimal number (white space around it allowed) clamped to 0.05 .. 0.9;
    // anything else gives 0.3.
    static ShotConfig from_env();
};

// The cut times `raw` (ms of the source) that lie strictly inside the range,
// sorted and unique, with cuts closer than `min_shot_ms` to the range's
// start, to the previous kept cut, or (when the range has an end) to its
// end dropped.
std::vector<std::int64_t> keep_cuts(std::vector<std::int64_t> raw, std::int64_t start,
                                    std::optional<std::int64_t> end, std::uint64_t min_shot_ms);

// Sorted, unique cut times of the ranges (one guarded ffmpeg run per
// non-empty range, in order) or, with no ranges, of the whole file. Progress
// goes up to 0.99 by the position of the cuts seen, then 1. Errors
// (Error::Shots): "scene-detect stderr unavailable", "shot detection
// interrupted" (cancel or shut-down seen between lines; the child is
// killed), "waiting on scene-detect ffmpeg failed: {}", "scene-detect ffmpeg
// exited with {}"; a failure to start ffmpeg comes back unchanged.
Result<std::vector<std::int64_t>> detect(const fs::path& proxy, const std::vector<chunking::Range>& ranges,
                                         const ShotConfig& config, const events::pipeline::ProgressFn& progress);

}  // namespace vorlane::pipeline::shots
