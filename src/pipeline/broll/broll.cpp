/*
 * Places b-roll inserts as cutaway windows and cuts the kept ranges along them. plan_windows
 * settles overlaps between inserts, so that split_ranges can take its list as given and look up
 * one window for each piece. Both work on half-open millisecond spans and keep no state.
 */
#include "pipeline/broll/broll.h"

#include <algorithm>

namespace vorlane::pipeline::broll {

using i64 = std::int64_t;

std::vector<BrollWindow> plan_windows(std::span<const domain::BrollInsert> inserts,
                                      std::span<const domain::TimeRange> ranges, const std::set<std::string>& known) {
    std::vector<BrollWindow> placed;
    for (const domain::BrollInsert& in : inserts) {
        if (!known.contains(in.asset_id)) continue;
        auto range = std::find_if(ranges.begin(), ranges.end(), [&](const domain::TimeRange& r) {
            return r.start_ms <= in.at_ms && in.at_ms < r.end_ms;
        });
        if (range == ranges.end()) continue;
        // at + duration, limited by the range's end (no overflow: at < end).
        const i64 room = range->end_ms - in.at_ms;
        // A negative duration counts as zero. In a range ending at 10000, an insert at 9500
        // lasting 2000 has room for 500, which is under 800, so it is dropped.
        const i64 end = in.at_ms + std::min(room, std::max<i64>(0, in.duration_ms));
        if (end - in.at_ms < kMinWindowMs) continue;
        placed.push_back(BrollWindow{in.asset_id, in.at_ms, end});
    }
    // Stable, so of two inserts with the same start the one listed first keeps its full window.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const BrollWindow& a, const BrollWindow& b) { return a.start_ms < b.start_ms; });

    std::vector<BrollWindow> out;
    for (BrollWindow& w : placed) {
        // After 0 to 2000, a window 1500 to 2500 shrinks to 500 ms and is dropped; one nested in
        // its predecessor gets a length of zero or less and goes too.
        if (!out.empty()) w.start_ms = std::max(w.start_ms, out.back().end_ms);
        if (w.end_ms - w.start_ms >= kMinWindowMs) out.push_back(std::move(w));
    }
    return out;
}

std::vector<RangePiece> split_ranges(std::span<const domain::TimeRange> ranges, std::span<const BrollWindow> windows) {
    std::vector<RangePiece> out;
    for (const domain::TimeRange& r : ranges) {
        if (r.end_ms <= r.start_ms) continue;
        std::vector<i64> points;
        for (const BrollWindow& w : windows) {
            for (i64 p : {w.start_ms, w.end_ms})
                if (p > r.start_ms && p < r.end_ms) points.push_back(p);
        }
        std::sort(points.begin(), points.end());

        std::vector<i64> cuts{r.start_ms};
        // Needs ascending points, since each is compared with the last cut alone. The shared edge
        // of two touching windows comes twice, and the second is 0 ms away and skipped.
        for (i64 p : points)
            if (p - cuts.back() >= kMinPieceMs && r.end_ms - p >= kMinPieceMs) cuts.push_back(p);
        cuts.push_back(r.end_ms);

        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            RangePiece piece{cuts[i], cuts[i + 1], false, 0};
            // Skipped edges mean a piece may not match its window exactly, so the midpoint
            // decides. With windows 1000 to 2000 and 2100 to 3000, the edge 2100 is skipped and
            // the piece 2000 to 3000, midpoint 2500, counts as covered by the second.
            const i64 mid = (cuts[i] + cuts[i + 1]) / 2;
            for (std::size_t k = 0; k < windows.size(); ++k) {
                if (windows[k].start_ms <= mid && mid < windows[k].end_ms) {
                    piece.covered = true;
                    piece.window = k;
                    break;
                }
            }
            out.push_back(piece);
        }
    }
    return out;
}

}  // namespace vorlane::pipeline::broll
