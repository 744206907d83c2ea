#pragma once
// Per-person face paths over a window of the source video, with the times at
// which a person comes into or goes out of view ("cuts") and those of them
// that coincide with a change of picture ("camera_cuts").
//
// person_paths is pure: it reads only its arguments, keeps no state and
// cannot fail, so worker threads may call it on a shared face record.

#include "domain/faces.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vorlane::domain::faces {

// A point of a person's path: the same two members as a track's PathPoint.
using PersonPathPoint = PathPoint;

struct PersonPath {
    std::uint64_t person_id = 0;
    bool is_primary = false;
    std::vector<PersonPathPoint> points;    // ascending time; equal times keep track order
    std::vector<std::int64_t> cuts;         // strictly ascending, each in (start_ms, end_ms]
    std::vector<std::int64_t> camera_cuts;  // strictly ascending subset of cuts

    bool operator==(const PersonPath&) const = default;
};

// How far a camera-cut time may be moved to land on a scene cut.
inline constexpr std::int64_t kSnapWindowMs = 300;

// One path per person with at least one track contributing points to the
// window [start_ms, end_ms], in ascending person_id.
//
// `scene_cuts` are the video's scene-cut times; they are searched by halving,
// so a list that is not strictly ascending is sorted (on a copy) first.
// `max_gap` is the gap limit in ms; values below 1 count as 1. All time
// arithmetic saturates at the limits of int64.
std::vector<PersonPath> person_paths(std::span<const FaceTrack> tracks, std::int64_t start_ms,
                                     std::int64_t end_ms, std::span<const std::int64_t> scene_cuts,
                                     std::int64_t max_gap);

// The gap limit that callers pass to person_paths for a face record sampled
// at `sample_fps`: 3000 / max(sample_fps, 0.5) in 32-bit float arithmetic,
// rounded half away from zero, at least 1. A NaN rate counts as 0.5.
std::int64_t gap_limit_ms(float sample_fps);

}  // namespace vorlane::domain::faces

namespace vorlane::json {

template <>
struct Record<domain::faces::PersonPath> {
    using S = domain::faces::PersonPath;
    static constexpr std::string_view name = "PersonPath";
    static constexpr auto fields = std::make_tuple(
        field("person_id", &S::person_id), field("is_primary", &S::is_primary), field("points", &S::points),
        field("cuts", &S::cuts), field("camera_cuts", &S::camera_cuts));
};

}  // namespace vorlane::json
