#pragma once
// B-roll windows: where the edit's b-roll inserts cover the main video, and
// the kept ranges of a clip cut into pieces at their edges, so that each
// piece is either plain footage or covered by one cutaway.

#include "domain/clip.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace vorlane::pipeline::broll {

// Where an asset covers the main video, in source milliseconds.
struct BrollWindow {
    std::string asset_id;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;

    bool operator==(const BrollWindow&) const = default;
};

// A piece of a kept range; `window` is the index of the covering b-roll
// window when `covered`.
struct RangePiece {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    bool covered = false;
    std::size_t window = 0;

    bool operator==(const RangePiece&) const = default;
};

// Shortest b-roll window kept, and the shortest piece a range is cut into.
inline constexpr std::int64_t kMinWindowMs = 800;
inline constexpr std::int64_t kMinPieceMs = 300;

// The windows of the inserts whose asset is among `known`, each inside the
// first range that holds its start, at least 800 ms long, sorted by start
// and without overlaps (a later window starts where the earlier ends).
std::vector<BrollWindow> plan_windows(std::span<const domain::BrollInsert> inserts,
                                      std::span<const domain::TimeRange> ranges, const std::set<std::string>& known);

// The ranges (empty ones dropped) cut at window edges that lie inside them
// at least 300 ms from the range's ends and from the previous cut.
std::vector<RangePiece> split_ranges(std::span<const domain::TimeRange> ranges,
                                     std::span<const BrollWindow> windows);

}  // namespace vorlane::pipeline::broll
