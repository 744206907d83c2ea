#pragma once
// The scene cuts of a video ("shots.json").

#include "domain/clip.h"
#include "json/record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorlane::domain::shots {

struct ShotAnalysis {
    std::string video_id;
    float threshold = 0;              // scene-change threshold used
    std::vector<std::int64_t> cuts;   // strictly ascending after reading
    std::vector<TimeRange> covered;

    bool operator==(const ShotAnalysis&) const = default;
};

// Sorts cut times and removes duplicates, so that halving searches hold.
void normalize_cuts(std::vector<std::int64_t>& cuts);

}  // namespace vorlane::domain::shots

namespace vorlane::json {

namespace shot_cuts {
// The cut list, sorted and without duplicates, whatever the file held.
ReadResult<std::vector<std::int64_t>> read(const Node& node);
}  // namespace shot_cuts

template <>
struct Record<domain::shots::ShotAnalysis> {
    using S = domain::shots::ShotAnalysis;
    static constexpr std::string_view name = "ShotAnalysis";
    static constexpr auto fields = std::make_tuple(
        field("video_id", &S::video_id), field("threshold", &S::threshold),
        field("cuts", &S::cuts, defaulted, read_with(shot_cuts::read)), field("covered", &S::covered, defaulted));
};

}  // namespace vorlane::json
