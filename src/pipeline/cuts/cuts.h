#pragma once
// Cut snapping: where one kept range of a clip ends and the next begins, the
// clip cuts; each such cut point moves into the nearest silence within the
// snap distance (and never further than that distance), so that no cut falls
// in the middle of a word. The clip's
// outer edges never move.

#include "domain/clip.h"
#include "domain/peaks.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vorlane::pipeline::cuts {

// VORLANE_CUT_SNAP_MS: a signed whole number of milliseconds, 0 allowed;
// unset, unparsable or negative gives 300.
std::int64_t snap_window_ms();

// The ranges with their inner cut points snapped into silences (same count
// and order): a cut moves into the nearest silence within the window, to the
// point of it nearest its middle that is at most the window away (a short
// silence's middle; never deeper into a long pause than the window). Of two
// silences equally near, the one listed first wins. Silences in time order
// (as the loudness summary writes them) are searched by halving; a list in
// any other order is searched whole.
// A window below 1 leaves the ranges as they are.
std::vector<domain::TimeRange> plan_cuts(std::span<const domain::TimeRange> ranges,
                                         std::span<const domain::peaks::SilenceSpan> silences, std::int64_t window);

}  // namespace vorlane::pipeline::cuts
