#pragma once
// The windows of one piece of a kept range: a plain piece gets the layout's
// windows aimed at people; a piece under a b-roll cutaway shows the layout's
// main window in the top half and the b-roll in the bottom half, whatever
// the layout.

#include "domain/active_speaker.h"
#include "domain/person_paths.h"
#include "domain/render_plan.h"
#include "pipeline/broll/broll.h"
#include "pipeline/plan/layout.h"
#include "pipeline/plan/resolved_broll.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vorlane::pipeline::plan {

// The people of a clip's source range: their face paths and who speaks when.
struct FollowInputs {
    std::span<const domain::faces::PersonPath> paths;
    std::span<const domain::active_speaker::SpeakerTurn> turns;
};

// Output and source sizes in pixels.
struct Sizes {
    double out_w = 0;
    double out_h = 0;
    double src_w = 0;
    double src_h = 0;
};

// The seeded windows without their intents, each followed over
// [start_ms, end_ms] as its intent says; without person paths they keep
// their neutral views and get no keys.
std::vector<domain::plan::PlanWindow> aim(std::vector<layout::Seeded> seeded, std::int64_t start_ms,
                                          std::int64_t end_ms, const FollowInputs& follow, const Sizes& sizes);

// The layout's first window stretched over the top half (aimed as above),
// then the b-roll window over the bottom half.
std::vector<domain::plan::PlanWindow> cutaway_windows(const broll::BrollWindow& window, const ResolvedBroll& asset,
                                                      layout::Layout layout, std::int64_t start_ms,
                                                      std::int64_t end_ms, const FollowInputs& follow,
                                                      const Sizes& sizes);

}  // namespace vorlane::pipeline::plan
