#pragma once
// The person paths of a range prepared once for many follow requests: the
// camera cuts of all paths, the order of first appearance, and where the
// searches in each path ended, so that each request costs its own range
// and never a scan of the whole paths. Speaker follow asks for the keys of
// many short parts of one long range; it builds one Tracks, covers the range
// and asks it for each part.

#include "pipeline/plan/follow.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorlane::pipeline::plan::follow {

// The first index in [0, n) at which `past(i)` holds (false below it, true
// from it on). Requests mostly move forward in time, so the search gallops
// from where the previous one ended (`hint`), forward or backward, and
// halves inside the last stride: a search costs the logarithm of how far it
// moved, not of n.
template <class Past>
std::size_t gallop(std::size_t n, Past past, std::size_t& hint) {
    std::size_t lo = std::min(hint, n);
    std::size_t hi = n;
    if (lo > 0 && past(lo - 1)) {
        hi = lo - 1;  // past(hi) holds
        std::size_t stride = 1;
        for (;;) {
            if (stride > hi) {
                lo = 0;
                break;
            }
            if (!past(hi - stride)) {
                lo = hi - stride + 1;
                break;
            }
            hi -= stride;
            stride *= 2;
        }
    } else {
        std::size_t stride = 1;
        while (lo + stride < n && !past(lo + stride - 1)) {
            lo += stride;
            stride *= 2;
        }
        hi = std::min(n, lo + stride);
    }
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (past(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    hint = lo;
    return lo;
}

// Where the searches in one path ended: in its points, its cuts and its
// camera cuts.
struct Hints {
    std::size_t point = 0;
    std::size_t cut = 0;
    std::size_t camera_cut = 0;
    std::size_t run = 0;       // where the last search for a range's first run ended
    std::size_t snap_cut = 0;  // in the cuts, for snapping the edges of runs
    std::size_t span_cut = 0;  // in the cuts, for the first cut after a span's start
    std::size_t stretch = 0;   // in the intervals of the stretch read last
};

// subject_in, its search in `turns` continuing from `hint`.
std::uint64_t subject_in(std::span<const SpeakerTurn> turns, std::int64_t a, std::int64_t b, std::size_t& hint);

class Tracks {
public:
    // Keeps a view of `paths`, which must outlive the Tracks. Searches
    // remember where they ended (requests mostly move forward in time), so
    // one Tracks serves one thread.
    explicit Tracks(std::span<const PersonPath> paths);

    // follow_keys over the prepared paths.
    std::vector<PlanKey> keys(std::uint64_t person, std::int64_t start, std::int64_t end, double aspect,
                              double src_w, double src_h) const;

    // visible_intervals of the path at `index`.
    std::vector<Interval> intervals(std::size_t index, std::int64_t start, std::int64_t end) const;

    // Announces many requests inside [start, end] that move forward in
    // time (speaker follow's parts). From then on the visible intervals of
    // each path are read five minutes at a time and kept, and a request
    // inside those minutes clips them: a person's interval clipped to a
    // stretch and then to a range inside it is the interval clipped to the
    // range. So each point is read once in one long pass, instead of once
    // per part for every person.
    void cover(std::int64_t start, std::int64_t end);

    std::span<const PersonPath> paths() const { return paths_; }
    // Every distinct camera cut of every path, ascending.
    std::span<const std::int64_t> camera_cuts() const { return camera_cuts_; }

private:
    const PersonPath* path_of(std::uint64_t person) const;
    std::size_t index_of(const PersonPath* path) const { return static_cast<std::size_t>(path - paths_.data()); }
    // bbox_at (camera cuts first) from the path's search position.
    std::optional<FaceBox> box_of(const PersonPath& path, std::int64_t t) const;
    std::vector<FollowSpan> spans_for(std::uint64_t person, std::int64_t start, std::int64_t end,
                                      const std::vector<Interval>& mine) const;
    bool near_camera_cut(std::int64_t t) const;
    // visible_intervals read from the points.
    std::vector<Interval> scan(std::size_t index, std::int64_t start, std::int64_t end) const;

    // The visible intervals of one path over [start, end], kept for the
    // requests inside it.
    struct Stretch {
        std::int64_t start = 0;
        std::int64_t end = 0;
        std::vector<Interval> list;
        bool read = false;
    };

    std::span<const PersonPath> paths_;
    std::vector<std::int64_t> camera_cuts_;    // ascending, distinct
    std::vector<std::size_t> by_appearance_;   // paths with points, by first point time (stable)
    mutable std::vector<Hints> hints_;         // per path: where the last searches ended
    mutable std::size_t camera_cut_hint_ = 0;  // in camera_cuts_
    std::optional<Interval> covered_;          // set by cover()
    mutable std::vector<Stretch> stretches_;   // per path, once covered
};

}  // namespace vorlane::pipeline::plan::follow
