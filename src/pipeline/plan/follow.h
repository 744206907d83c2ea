#pragma once
// Face follow: camera keys that keep one person's face inside a window's
// crop of the source. Keys lie on a 250 ms grid aligned to the range start;
// a dead zone keeps the camera still while the face only drifts; a cut of
// the person's track is a jump (ease none), never a glide; while the person
// is off screen the camera shows another visible person or holds.
//
// All times are source milliseconds; key views are fractions of the source
// frame with zoom 1. Every look-up by time is a halving search, so a range of
// hours costs what its number of grid steps and path points costs.
//
//   auto keys = follow_keys(paths, person, 10'000, 40'000, 9.0 / 16, 1920, 1080);

#include "domain/active_speaker.h"
#include "domain/person_paths.h"
#include "domain/render_plan.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorlane::pipeline::plan::follow {

using domain::active_speaker::SpeakerTurn;
using domain::faces::FaceBox;
using domain::faces::PersonPath;
using domain::faces::PersonPathPoint;
using domain::plan::PlanKey;

// A stretch during which a person is on screen.
struct Interval {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;

    bool operator==(const Interval&) const = default;
};

// Who the camera shows during [start_ms, end_ms); none is nobody.
struct FollowSpan {
    std::optional<std::uint64_t> person;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;

    bool operator==(const FollowSpan&) const = default;
};

// The crop of a window of aspect w/h inside a source of src_w x src_h
// pixels: the largest rectangle of that aspect that fits, in pixels.
struct Crop {
    double w = 0;
    double h = 0;
};
Crop crop_for(double aspect, double src_w, double src_h);

// The face box at time t: the first or last box outside the points' span,
// else the two neighbouring points interpolated in 32-bit floats, except
// across a cut between them, where the box switches at the cut. The camera
// cuts (when given) are asked before the cuts. Both lists ascending.
std::optional<FaceBox> bbox_at(std::span<const PersonPathPoint> points, std::int64_t t,
                               std::span<const std::int64_t> cuts,
                               std::optional<std::span<const std::int64_t>> camera_cuts = std::nullopt);

// When the person of `path` is on screen within [start, end]: runs of points
// less than 300 ms apart, their edges snapped to a nearby cut of the path,
// then clipped to the range. Empty without a path or points.
std::vector<Interval> visible_intervals(const PersonPath* path, std::int64_t start, std::int64_t end);

// The camera keys of a window following `person` over [start, end].
std::vector<PlanKey> follow_keys(std::span<const PersonPath> paths, std::uint64_t person, std::int64_t start,
                                 std::int64_t end, double aspect, double src_w, double src_h);

// The person with the most speaking time in [a, b]; ties go to the smaller
// id; when no turn overlaps, the first turn's person. `turns` ascending and
// not empty.
std::uint64_t subject_in(std::span<const SpeakerTurn> turns, std::int64_t a, std::int64_t b);

// The first person by first appearance who is not in `taken`, or the first
// person of all when every one is taken; none without paths.
std::optional<std::uint64_t> pick_subject(std::span<const PersonPath> paths, std::span<const std::uint64_t> taken);

}  // namespace vorlane::pipeline::plan::follow
