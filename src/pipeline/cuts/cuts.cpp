#include "pipeline/cuts/cuts.h"

#include "base/saturate.h"
#include "config/env.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace vorlane::pipeline::cuts {

namespace {

using i64 = std::int64_t;
using domain::TimeRange;
using domain::peaks::SilenceSpan;

// |clamp(p, v, w) - p| without requiring v <= w.
std::uint64_t distance(i64 p, const SilenceSpan& s) {
    if (p < s.start_ms) return static_cast<std::uint64_t>(s.start_ms) - static_cast<std::uint64_t>(p);
    if (p > s.end_ms) return static_cast<std::uint64_t>(p) - static_cast<std::uint64_t>(s.end_ms);
    return 0;
}

// The silences in time order: starts ascending and ends never going back,
// which lets the nearest one be found by halving.
bool in_time_order(std::span<const SilenceSpan> s) {
    for (std::size_t i = 1; i < s.size(); ++i)
        if (s[i].start_ms < s[i - 1].start_ms || s[i].end_ms < s[i - 1].end_ms) return false;
    return true;
}

// Where a cut point moves in the silence it snaps to: the point of the
// silence nearest its middle that is at most `window` away from p. A short
// silence gives its middle; a long pause is entered only as far as the
// window reaches, so snapping never adds more than the window of dead air.
i64 landing(i64 p, const SilenceSpan& s, i64 window) {
    const i64 middle = (s.start_ms + s.end_ms) / 2;
    const i64 low = std::max(s.start_ms, sat::add(p, -window));
    const i64 high = std::min(s.end_ms, sat::add(p, window));
    return std::clamp(middle, low, std::max(low, high));
}

// Where a cut point lands: in the nearest silence within the window, the
// earlier one on equal distances; the point itself without one.
i64 snap(i64 p, std::span<const SilenceSpan> s, i64 window) {
    // Spans starting at or before p: the nearest are those whose end is
    // latest, or that reach p; the first of them. Spans after p: the first.
    auto after = std::upper_bound(s.begin(), s.end(), p, [](i64 v, const SilenceSpan& x) { return v < x.start_ms; });
    std::optional<std::size_t> best;
    if (after != s.begin()) {
        // Every span ending at or after min(p, latest end) is as near as any.
        const i64 reach = std::min(p, (after - 1)->end_ms);
        auto first_with = std::lower_bound(s.begin(), after, reach,
                                           [](const SilenceSpan& x, i64 v) { return x.end_ms < v; });
        best = static_cast<std::size_t>(first_with - s.begin());
    }
    if (after != s.end() && (!best || distance(p, *after) < distance(p, s[*best])))
        best = static_cast<std::size_t>(after - s.begin());
    if (!best || distance(p, s[*best]) > static_cast<std::uint64_t>(window)) return p;
    return landing(p, s[*best], window);
}

// The same rule for silences in any order: every span is looked at.
i64 snap_any_order(i64 p, std::span<const SilenceSpan> s, i64 window) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!best || distance(p, s[i]) < distance(p, s[*best])) best = i;
    if (!best || distance(p, s[*best]) > static_cast<std::uint64_t>(window)) return p;
    return landing(p, s[*best], window);
}

}  // namespace

i64 snap_window_ms() { return config::env::cut_snap_ms(); }

std::vector<TimeRange> plan_cuts(std::span<const TimeRange> ranges, std::span<const SilenceSpan> silences,
                                 i64 window) {
    std::vector<TimeRange> out(ranges.begin(), ranges.end());
    if (window < 1 || ranges.size() < 2) return out;

    const bool ordered = in_time_order(silences);
    auto snapped = [&](i64 p) { return ordered ? snap(p, silences, window) : snap_any_order(p, silences, window); };

    const std::size_t n = out.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out[i].start_ms = snapped(ranges[i].start_ms);
        if (i + 1 < n) out[i].end_ms = snapped(ranges[i].end_ms);
        if (out[i].start_ms >= out[i].end_ms) out[i] = ranges[i];
    }
    for (std::size_t i = 1; i < n; ++i) {
        if (out[i].start_ms >= out[i - 1].end_ms) continue;
        if (out[i - 1].end_ms >= out[i].end_ms) {
            out[i - 1].end_ms = ranges[i - 1].end_ms;
            out[i].start_ms = ranges[i].start_ms;
        } else {
            out[i].start_ms = out[i - 1].end_ms;
        }
    }
    return out;
}

}  // namespace vorlane::pipeline::cuts
