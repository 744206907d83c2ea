#include "domain/person_paths.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/saturate.h"

namespace vorlane::domain::faces {
namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;

// hi - lo for lo <= hi, exact over the whole int64 range.
u64 distance(i64 lo, i64 hi) { return static_cast<u64>(hi) - static_cast<u64>(lo); }

// lo + (hi - lo) / 2 for lo <= hi, remainder dropped; never overflows.
i64 midpoint(i64 lo, i64 hi) { return lo + static_cast<i64>(distance(lo, hi) / 2); }

struct Span {
    i64 start = 0;
    i64 end = 0;
};

// The scene cut closest to m within [lo, hi]; of two equally close, the
// earlier. One halving search for the first cut >= m, then a look at that
// cut and the one before it.
std::optional<i64> nearest_cut(std::span<const i64> cuts, i64 m, i64 lo, i64 hi) {
    auto it = std::lower_bound(cuts.begin(), cuts.end(), m);
    std::optional<i64> after;
    std::optional<i64> before;
    if (it != cuts.end() && *it >= lo && *it <= hi) after = *it;
    if (it != cuts.begin() && *(it - 1) >= lo && *(it - 1) <= hi) before = *(it - 1);
    if (before && after) return distance(*before, m) <= distance(m, *after) ? before : after;
    return before ? before : after;
}

struct Candidate {
    i64 time = 0;
    bool camera = false;
};

class CutRules {
  public:
    CutRules(std::span<const Span> all_spans, std::span<const i64> scene_cuts, i64 max_gap)
        : spans_(all_spans), cuts_(scene_cuts), max_gap_(max_gap) {}

    // A span starts at t.
    Candidate entry(i64 t) const {
        if (auto c = nearest_cut(cuts_, t, sat::sub(t, kSnapWindowMs), sat::add(t, kSnapWindowMs)))
            return {*c, true};
        // The latest end of any span within max_gap before t.
        std::optional<i64> h;
        for (const Span& s : spans_) {
            if (s.end < t && distance(s.end, t) <= static_cast<u64>(max_gap_) && (!h || s.end > *h))
                h = s.end;
        }
        if (!h) return {t, false};
        return {bridge(*h, t), true};
    }

    // A span ends at t.
    Candidate exit(i64 t) const {
        if (auto c = nearest_cut(cuts_, t, sat::sub(t, kSnapWindowMs), sat::add(t, kSnapWindowMs)))
            return {*c, true};
        // The earliest start of any span within max_gap after t.
        std::optional<i64> h;
        for (const Span& s : spans_) {
            if (s.start > t && distance(t, s.start) <= static_cast<u64>(max_gap_) &&
                (!h || s.start < *h))
                h = s.start;
        }
        if (!h) return {t, false};
        return {bridge(t, *h), true};
    }

    // The switch time for a gap from `from` to `to` (from <= to): the scene
    // cut nearest the gap's middle when one lies within the snap window of
    // the gap, else the middle itself.
    i64 bridge(i64 from, i64 to) const {
        i64 m = midpoint(from, to);
        auto c = nearest_cut(cuts_, m, sat::sub(from, kSnapWindowMs), sat::add(to, kSnapWindowMs));
        return c.value_or(m);
    }

    i64 max_gap() const { return max_gap_; }

  private:
    std::span<const Span> spans_;
    std::span<const i64> cuts_;
    i64 max_gap_;
};

// A track's points: its smoothed path, or its raw detections without one.
std::vector<PathPoint> points_of(const FaceTrack& track) {
    if (!track.path.empty()) return track.path;
    std::vector<PathPoint> points;
    points.reserve(track.observations.size());
    for (const FaceObservation& o : track.observations) points.push_back({o.ts_ms, o.bbox});
    return points;
}

std::optional<Span> span_of(const FaceTrack& track) {
    if (!track.path.empty()) return Span{track.path.front().ts_ms, track.path.back().ts_ms};
    if (!track.observations.empty())
        return Span{track.observations.front().ts_ms, track.observations.back().ts_ms};
    return std::nullopt;
}

// The points a track gives to the window: the last point before it, the
// points inside it and the first point after it. Empty when the track has
// nothing inside the window and does not reach across it.
std::vector<PathPoint> contributed_points(const FaceTrack& track, i64 start_ms, i64 end_ms) {
    std::vector<PathPoint> all = points_of(track);
    std::optional<PathPoint> before;
    std::vector<PathPoint> inside;
    std::optional<PathPoint> after;
    for (const PathPoint& p : all) {
        if (p.ts_ms < start_ms) {
            before = p;
        } else if (p.ts_ms <= end_ms) {
            inside.push_back(p);
        } else {
            after = p;
            break;
        }
    }
    if (inside.empty() && !(before && after)) return {};
    std::vector<PathPoint> out;
    out.reserve(inside.size() + 2);
    if (before) out.push_back(*before);
    out.insert(out.end(), inside.begin(), inside.end());
    if (after) out.push_back(*after);
    return out;
}

struct PersonWork {
    PersonPath path;
    std::vector<Span> spans;
};

void add_candidate(std::map<i64, bool>& out, Candidate c, i64 start_ms, i64 end_ms) {
    if (c.time <= start_ms || c.time > end_ms) return;
    out[c.time] = out[c.time] || c.camera;
}

// The entry, exit and bridging times of one person's spans.
void person_cuts(PersonWork& person, const CutRules& rules, i64 start_ms, i64 end_ms) {
    std::vector<Span>& spans = person.spans;
    std::stable_sort(spans.begin(), spans.end(),
                     [](const Span& a, const Span& b) { return a.start < b.start; });
    std::map<i64, bool> candidates;
    if (spans.front().start >= start_ms)
        add_candidate(candidates, rules.entry(spans.front().start), start_ms, end_ms);
    for (std::size_t i = 0; i + 1 < spans.size(); ++i) {
        const Span& cur = spans[i];
        const Span& next = spans[i + 1];
        if (next.start <= cur.end) continue;  // overlapping or touching
        if (distance(cur.end, next.start) > static_cast<u64>(rules.max_gap())) {
            add_candidate(candidates, rules.exit(cur.end), start_ms, end_ms);
            add_candidate(candidates, rules.entry(next.start), start_ms, end_ms);
        } else {
            add_candidate(candidates, {rules.bridge(cur.end, next.start), true}, start_ms, end_ms);
        }
    }
    if (spans.back().end < end_ms)
        add_candidate(candidates, rules.exit(spans.back().end), start_ms, end_ms);

    for (const auto& [time, camera] : candidates) {
        person.path.cuts.push_back(time);
        if (camera) person.path.camera_cuts.push_back(time);
    }
}

}  // namespace

std::vector<PersonPath> person_paths(std::span<const FaceTrack> tracks, std::int64_t start_ms,
                                     std::int64_t end_ms, std::span<const std::int64_t> scene_cuts,
                                     std::int64_t max_gap) {
    // Halving search needs an ascending list; repair one that is not.
    std::vector<i64> sorted_cuts;
    if (!std::is_sorted(scene_cuts.begin(), scene_cuts.end())) {
        sorted_cuts.assign(scene_cuts.begin(), scene_cuts.end());
        std::sort(sorted_cuts.begin(), sorted_cuts.end());
        scene_cuts = sorted_cuts;
    }

    std::vector<Span> all_spans;
    for (const FaceTrack& track : tracks) {
        if (auto s = span_of(track)) all_spans.push_back(*s);
    }

    std::vector<PersonWork> persons;
    std::unordered_map<u64, std::size_t> index_of;
    for (const FaceTrack& track : tracks) {
        std::vector<PathPoint> points = contributed_points(track, start_ms, end_ms);
        if (points.empty()) continue;
        auto [it, fresh] = index_of.try_emplace(track.person_id, persons.size());
        if (fresh) {
            PersonWork work;
            work.path.person_id = track.person_id;
            persons.push_back(std::move(work));
        }
        PersonWork& person = persons[it->second];
        person.path.is_primary = person.path.is_primary || track.is_primary;
        person.path.points.insert(person.path.points.end(), points.begin(), points.end());
        person.spans.push_back(*span_of(track));
    }

    CutRules rules(all_spans, scene_cuts, std::max<i64>(max_gap, 1));
    std::vector<PersonPath> out;
    out.reserve(persons.size());
    for (PersonWork& person : persons) {
        std::stable_sort(person.path.points.begin(), person.path.points.end(),
                         [](const PathPoint& a, const PathPoint& b) { return a.ts_ms < b.ts_ms; });
        person_cuts(person, rules, start_ms, end_ms);
        out.push_back(std::move(person.path));
    }
    std::sort(out.begin(), out.end(), [](const PersonPath& a, const PersonPath& b) {
        return a.person_id < b.person_id;
    });
    return out;
}

std::int64_t gap_limit_ms(float sample_fps) {
    float fps = std::isnan(sample_fps) ? 0.5f : std::max(sample_fps, 0.5f);
    float gap = std::round(3000.0f / fps);
    if (!(gap >= 1.0f)) return 1;
    return static_cast<std::int64_t>(gap);
}

}  // namespace vorlane::domain::faces
