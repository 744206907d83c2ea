#pragma once
// Synthetic person paths for the framing tests and benchmarks: a face box
// sampled every `step` ms, its centre given by a function of time.

#include <cstdint>
#include <functional>
#include <vector>

#include "domain/person_paths.h"

namespace vorlane::test::plan {

using domain::faces::FaceBox;
using domain::faces::PersonPath;

// A 0.1 x 0.2 box centred at (cx, cy) in source fractions.
inline FaceBox box_at(float cx, float cy) { return FaceBox{cx - 0.05f, cy - 0.1f, 0.1f, 0.2f}; }

// Points at from, from + step, ... up to `to` (inclusive), centred where
// `centre_x(t)` says, at height 0.4.
inline PersonPath path(std::uint64_t person, std::int64_t from, std::int64_t to, std::int64_t step,
                       const std::function<float(std::int64_t)>& centre_x) {
    PersonPath p;
    p.person_id = person;
    for (std::int64_t t = from; t <= to; t += step) p.points.push_back({t, box_at(centre_x(t), 0.4f)});
    return p;
}

inline PersonPath still_path(std::uint64_t person, std::int64_t from, std::int64_t to, float cx) {
    return path(person, from, to, 100, [cx](std::int64_t) { return cx; });
}

}  // namespace vorlane::test::plan
