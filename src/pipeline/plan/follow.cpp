#include "pipeline/plan/follow.h"

#include "base/saturate.h"
#include "pipeline/plan/follow_tracks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace vorlane::pipeline::plan::follow {

namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;
using domain::plan::Ease;
using domain::plan::SrcView;

constexpr i64 kGridMs = 250;
constexpr i64 kRunGapMs = 300;     // points further apart start a new run
constexpr i64 kSnapMs = 300;       // how far an edge moves to meet a cut
constexpr i64 kShortSpanMs = 1500; // spans shorter than this are merged away
constexpr double kSettlePx = 2;    // a moving camera stops below this step
// How far ahead covered intervals are read: five minutes of three people
// sampled ten times a second are about 220 KB of points, which stay in a
// second-level cache while the parts inside are served, and one long pass
// per path reads them at the memory's streaming speed.
constexpr i64 kStretchMs = 300'000;


// The cut nearest to `target` among the cuts in [lo, hi]; of two equally
// near, the earlier. The searches continue from `hint`.
std::optional<i64> nearest_cut(std::span<const i64> cuts, i64 target, i64 lo, i64 hi, std::size_t& hint) {
    if (lo > hi) return std::nullopt;
    std::optional<i64> after;
    std::optional<i64> before;
    const i64 from = std::max(target, lo);
    const std::size_t a = gallop(cuts.size(), [&](std::size_t k) { return cuts[k] >= from; }, hint);
    if (a != cuts.size() && cuts[a] <= hi) after = cuts[a];
    if (target > std::numeric_limits<i64>::min()) {
        const i64 until = std::min(target - 1, hi);
        const std::size_t b = gallop(cuts.size(), [&](std::size_t k) { return cuts[k] > until; }, hint);
        if (b != 0 && cuts[b - 1] >= lo) before = cuts[b - 1];
    }
    if (before && after) {
        const u64 db = static_cast<u64>(target) - static_cast<u64>(*before);
        const u64 da = static_cast<u64>(*after) - static_cast<u64>(target);
        return db <= da ? before : after;
    }
    return before ? before : after;
}

// A centre in source pixels.
struct Point {
    double x = 0;
    double y = 0;
};

Point centre_px(const FaceBox& box, double src_w, double src_h) {
    const float cx = box.x + box.w * 0.5f;
    const float cy = box.y + box.h * 0.5f;
    return Point{static_cast<double>(cx) * src_w, static_cast<double>(cy) * src_h};
}

// Appends keys, turning repeats of the last view into one pending hold that
// is written (as a linear copy of the last key) only when the view changes.
class KeyWriter {
public:
    KeyWriter(Crop crop, double src_w, double src_h) : src_w_(src_w), src_h_(src_h) {
        const double half_w = crop.w * 0.5 / src_w;
        const double half_h = crop.h * 0.5 / src_h;
        lo_x_ = std::min(half_w, 1 - half_w);
        hi_x_ = std::max(half_w, 1 - half_w);
        lo_y_ = std::min(half_h, 1 - half_h);
        hi_y_ = std::max(half_h, 1 - half_h);
    }

    void push(i64 t, Point p, Ease ease) {
        const double cx = std::clamp(p.x / src_w_, lo_x_, hi_x_);
        const double cy = std::clamp(p.y / src_h_, lo_y_, hi_y_);
        if (!keys_.empty() && keys_.back().view.cx == cx && keys_.back().view.cy == cy) {
            hold_ = t;
            return;
        }
        if (hold_ && *hold_ > keys_.back().t_ms) {
            PlanKey copy = keys_.back();
            copy.t_ms = *hold_;
            copy.ease = Ease::Linear;
            keys_.push_back(copy);
        }
        hold_.reset();
        keys_.push_back(PlanKey{t, SrcView{cx, cy, 1.0, std::nullopt}, ease});
    }

    std::vector<PlanKey> take() { return std::move(keys_); }

private:
    double src_w_;
    double src_h_;
    double lo_x_ = 0, hi_x_ = 1, lo_y_ = 0, hi_y_ = 1;
    std::vector<PlanKey> keys_;
    std::optional<i64> hold_;
};

// Intervals with a containment test: starts ascend, and the running maximum
// of the ends answers whether any interval starting at or before t reaches
// past it. Tests are asked in time order, so each search continues from the
// previous one.
class IntervalSet {
public:
    explicit IntervalSet(std::vector<Interval> v) : v_(std::move(v)) {
        max_end_.reserve(v_.size());
        i64 m = std::numeric_limits<i64>::min();
        for (const Interval& i : v_) {
            m = std::max(m, i.end_ms);
            max_end_.push_back(m);
        }
    }
    bool contains(i64 t) {
        const std::size_t after = gallop(v_.size(), [&](std::size_t i) { return v_[i].start_ms > t; }, hint_);
        return after > 0 && max_end_[after - 1] > t;
    }
    const std::vector<Interval>& list() const { return v_; }

private:
    std::vector<Interval> v_;
    std::vector<i64> max_end_;
    std::size_t hint_ = 0;
};

// The index of the first point at or after t.
std::size_t first_at_or_after(std::span<const PersonPathPoint> pts, i64 t, std::size_t& hint) {
    return gallop(pts.size(), [&](std::size_t i) { return pts[i].ts_ms >= t; }, hint);
}

// bbox_at with the index of the first point at or after t already known.
std::optional<FaceBox> box_near(std::span<const PersonPathPoint> points, i64 t, std::size_t i,
                                std::span<const i64> cuts, std::optional<std::span<const i64>> camera_cuts,
                                Hints& hints) {
    if (points.empty()) return std::nullopt;
    if (t <= points.front().ts_ms) return points.front().bbox;
    if (t >= points.back().ts_ms) return points.back().bbox;
    const PersonPathPoint& b = points[i];
    const PersonPathPoint& a = points[i - 1];

    // The last cut in (a, b] of the first list that has one.
    auto cut_between = [&](std::span<const i64> list, std::size_t& hint) -> std::optional<i64> {
        const std::size_t end = gallop(list.size(), [&](std::size_t k) { return list[k] > b.ts_ms; }, hint);
        if (end == 0 || list[end - 1] <= a.ts_ms) return std::nullopt;
        return list[end - 1];
    };
    std::optional<i64> cut;
    if (camera_cuts) cut = cut_between(*camera_cuts, hints.camera_cut);
    if (!cut) cut = cut_between(cuts, hints.cut);
    if (cut) return t < *cut ? a.bbox : b.bbox;

    const float f = static_cast<float>(t - a.ts_ms) / static_cast<float>(b.ts_ms - a.ts_ms);
    auto lerp = [f](float x, float y) { return x + (y - x) * f; };
    return FaceBox{lerp(a.bbox.x, b.bbox.x), lerp(a.bbox.y, b.bbox.y), lerp(a.bbox.w, b.bbox.w),
                   lerp(a.bbox.h, b.bbox.h)};
}

// The box of a person at a grid time when the face is actually seen there:
// inside the points' span and not inside a gap of more than 300 ms.
std::optional<FaceBox> seen_box(const PersonPath& path, i64 t, Hints& hints) {
    const auto& pts = path.points;
    if (pts.empty() || t < pts.front().ts_ms || t > pts.back().ts_ms) return std::nullopt;
    const std::size_t i = first_at_or_after(pts, t, hints.point);
    if (pts[i].ts_ms != t && i > 0 && sat::sub(pts[i].ts_ms, pts[i - 1].ts_ms) > kRunGapMs) return std::nullopt;
    return box_near(pts, t, i, path.cuts, std::nullopt, hints);
}

}  // namespace

Crop crop_for(double aspect, double src_w, double src_h) {
    if (src_w / src_h > aspect) return Crop{src_h * aspect, src_h};
    return Crop{src_w, src_w / aspect};
}

std::optional<FaceBox> bbox_at(std::span<const PersonPathPoint> points, i64 t, std::span<const i64> cuts,
                               std::optional<std::span<const i64>> camera_cuts) {
    Hints hints;
    const std::size_t i = first_at_or_after(points, t, hints.point);
    return box_near(points, t, i, cuts, camera_cuts, hints);
}

std::vector<Interval> visible_intervals(const PersonPath* path, i64 start, i64 end) {
    if (path == nullptr || path->points.empty()) return {};
    return Tracks(std::span<const PersonPath>(path, 1)).intervals(0, start, end);
}

std::vector<PlanKey> follow_keys(std::span<const PersonPath> paths, u64 person, i64 start, i64 end, double aspect,
                                 double src_w, double src_h) {
    return Tracks(paths).keys(person, start, end, aspect, src_w, src_h);
}

u64 subject_in(std::span<const SpeakerTurn> turns, i64 a, i64 b) {
    std::size_t hint = 0;
    return subject_in(turns, a, b, hint);
}

u64 subject_in(std::span<const SpeakerTurn> turns, i64 a, i64 b, std::size_t& hint) {
    // The turn that covers a (or the first one), then every turn that starts
    // before b.
    std::size_t k = gallop(turns.size(), [&](std::size_t i) { return turns[i].start_ms > a; }, hint);
    if (k > 0) --k;
    // Speaking time per person; a range holds few people, so a list searched
    // whole serves.
    std::vector<std::pair<u64, i64>> totals;
    for (; k < turns.size() && turns[k].start_ms < b; ++k) {
        const i64 next = k + 1 < turns.size() ? turns[k + 1].start_ms : std::numeric_limits<i64>::max();
        const i64 d = sat::sub(std::min(b, next), std::max(turns[k].start_ms, a));
        if (d <= 0) continue;
        auto it = std::find_if(totals.begin(), totals.end(), [&](const auto& p) { return p.first == turns[k].person_id; });
        if (it == totals.end())
            totals.emplace_back(turns[k].person_id, d);
        else
            it->second = sat::add(it->second, d);
    }
    if (totals.empty()) return turns.front().person_id;
    auto best = totals.begin();
    for (auto t = totals.begin(); t != totals.end(); ++t)
        if (t->second > best->second || (t->second == best->second && t->first < best->first)) best = t;
    return best->first;
}

std::optional<u64> pick_subject(std::span<const PersonPath> paths, std::span<const u64> taken) {
    if (paths.empty()) return std::nullopt;
    std::vector<const PersonPath*> order;
    order.reserve(paths.size());
    for (const PersonPath& p : paths) order.push_back(&p);
    auto first_ts = [](const PersonPath* p) { return p->points.empty() ? i64{0} : p->points.front().ts_ms; };
    std::stable_sort(order.begin(), order.end(),
                     [&](const PersonPath* x, const PersonPath* y) { return first_ts(x) < first_ts(y); });
    for (const PersonPath* p : order)
        if (std::find(taken.begin(), taken.end(), p->person_id) == taken.end()) return p->person_id;
    return order.front()->person_id;
}

// ---------------------------------------------------------------------------
// Tracks

Tracks::Tracks(std::span<const PersonPath> paths) : paths_(paths), hints_(paths.size()) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
        camera_cuts_.insert(camera_cuts_.end(), paths[i].camera_cuts.begin(), paths[i].camera_cuts.end());
        if (!paths[i].points.empty()) by_appearance_.push_back(i);
    }
    std::sort(camera_cuts_.begin(), camera_cuts_.end());
    camera_cuts_.erase(std::unique(camera_cuts_.begin(), camera_cuts_.end()), camera_cuts_.end());
    std::stable_sort(by_appearance_.begin(), by_appearance_.end(), [&](std::size_t a, std::size_t b) {
        return paths_[a].points.front().ts_ms < paths_[b].points.front().ts_ms;
    });
}

std::optional<FaceBox> Tracks::box_of(const PersonPath& path, i64 t) const {
    Hints& hints = hints_[index_of(&path)];
    const std::size_t i = first_at_or_after(path.points, t, hints.point);
    return box_near(path.points, t, i, path.cuts, path.camera_cuts, hints);
}

const PersonPath* Tracks::path_of(u64 person) const {
    for (const PersonPath& p : paths_)
        if (p.person_id == person) return &p;
    return nullptr;
}

bool Tracks::near_camera_cut(i64 t) const {
    const i64 from = sat::sub(t, kSnapMs);
    const std::size_t k =
        gallop(camera_cuts_.size(), [&](std::size_t i) { return camera_cuts_[i] >= from; }, camera_cut_hint_);
    return k != camera_cuts_.size() && camera_cuts_[k] <= sat::add(t, kSnapMs);
}

void Tracks::cover(i64 start, i64 end) {
    covered_ = Interval{start, end};
    stretches_.assign(paths_.size(), Stretch{});
}

std::vector<Interval> Tracks::intervals(std::size_t index, i64 start, i64 end) const {
    if (!covered_ || start < covered_->start_ms || end > covered_->end_ms || start > end) return scan(index, start, end);
    Stretch& st = stretches_[index];
    if (!st.read || start < st.start || end > st.end) {
        st.start = start;
        st.end = std::min(covered_->end_ms, std::max(end, sat::add(start, kStretchMs)));
        st.list = scan(index, st.start, st.end);
        st.read = true;
        hints_[index].stretch = 0;
    }
    // Starts ascend, and an interval ends before the next one starts plus
    // 300 ms (its end snapped at most 300 ms past its last point, which lies
    // more than 300 ms before the next one's first point, whose start
    // snapped at most 300 ms back; clipping to the stretch keeps this). So
    // every interval that reaches past `start` comes at or after the one
    // before the first starting after start - 300.
    const auto& list = st.list;
    const i64 from = sat::sub(start, kSnapMs);
    std::size_t k =
        gallop(list.size(), [&](std::size_t i) { return list[i].start_ms > from; }, hints_[index].stretch);
    if (k > 0) --k;
    std::vector<Interval> out;
    for (; k < list.size() && list[k].start_ms < end; ++k) {
        const Interval clipped{std::max(list[k].start_ms, start), std::min(list[k].end_ms, end)};
        if (clipped.start_ms < clipped.end_ms) out.push_back(clipped);
    }
    return out;
}

std::vector<Interval> Tracks::scan(std::size_t index, i64 start, i64 end) const {
    const PersonPath& path = paths_[index];
    const auto& pts = path.points;
    std::vector<Interval> out;
    if (pts.empty()) return out;

    // A run matters only when it ends after start - 300 and starts before
    // end + 300 (snapping moves an edge at most 300 ms). Where exactly a run
    // that starts before start - 900 begins changes nothing (its snapped
    // start stays below start - 600 and under its end's snap window), and
    // where one that reaches past end + 600 stops changes nothing either;
    // so only the points in [start - 900, end + 600] are read.
    const i64 look_back = sat::sub(start, 3 * kSnapMs);
    const i64 look_ahead = sat::add(end, 2 * kSnapMs);
    std::size_t k = gallop(pts.size(), [&](std::size_t i) { return pts[i].ts_ms >= look_back; }, hints_[index].run);
    if (k == pts.size()) return out;
    const bool continued = k > 0 && sat::sub(pts[k].ts_ms, pts[k - 1].ts_ms) <= kRunGapMs;
    i64 m = continued ? pts[k - 1].ts_ms : pts[k].ts_ms;
    i64 l = pts[k].ts_ms;
    ++k;
    for (;;) {
        while (k < pts.size() && l <= look_ahead && sat::sub(pts[k].ts_ms, pts[k - 1].ts_ms) <= kRunGapMs)
            l = pts[k++].ts_ms;
        if (l > sat::sub(start, kSnapMs) && m < sat::add(end, kSnapMs)) {
            std::size_t& hint = hints_[index].snap_cut;
            const i64 s =
                nearest_cut(path.cuts, m, sat::sub(m, kSnapMs), std::min(sat::add(m, kSnapMs), sat::sub(l, 1)), hint)
                    .value_or(m);
            const i64 e =
                nearest_cut(path.cuts, l, std::max(sat::sub(l, kSnapMs), sat::add(s, 1)), sat::add(l, kSnapMs), hint)
                    .value_or(l);
            const Interval clipped{std::max(s, start), std::min(e, end)};
            if (clipped.start_ms < clipped.end_ms) out.push_back(clipped);
        }
        if (k >= pts.size() || l > look_ahead) break;
        m = l = pts[k++].ts_ms;
        if (m >= sat::add(end, kSnapMs)) break;
    }
    // The next range mostly starts near this one's end: its search then
    // steps back over points just read rather than probing ahead into
    // points not read yet.
    hints_[index].run = k;
    return out;
}

std::vector<FollowSpan> Tracks::spans_for(u64 person, i64 start, i64 end, const std::vector<Interval>& mine) const {
    IntervalSet mine_set(mine);
    std::vector<std::pair<u64, IntervalSet>> others;
    for (std::size_t i : by_appearance_) {
        if (paths_[i].person_id == person) continue;
        others.emplace_back(paths_[i].person_id, IntervalSet(intervals(i, start, end)));
    }

    std::vector<i64> bounds{start};
    auto add_bounds = [&](const std::vector<Interval>& list) {
        for (const Interval& iv : list) {
            if (iv.start_ms > start && iv.start_ms < end) bounds.push_back(iv.start_ms);
            if (iv.end_ms > start && iv.end_ms < end) bounds.push_back(iv.end_ms);
        }
    };
    add_bounds(mine);
    for (const auto& o : others) add_bounds(o.second.list());
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

    std::vector<FollowSpan> spans;
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        const i64 u = bounds[i];
        const i64 x = i + 1 < bounds.size() ? bounds[i + 1] : sat::add(end, 1);
        std::optional<u64> shown;
        if (mine_set.contains(u)) {
            shown = person;
        } else {
            for (auto& o : others)
                if (o.second.contains(u)) {
                    shown = o.first;
                    break;
                }
        }
        if (!spans.empty() && spans.back().person == shown)
            spans.back().end_ms = x;
        else
            spans.push_back(FollowSpan{shown, u, x});
    }

    // Short spans go into a neighbour unless they lie between camera cuts.
    // One pass with a stack: spans already on the stack never act again
    // unless they absorb the span after them, and then they are looked at
    // again, so this ends where rescanning from the first span would.
    std::vector<FollowSpan> done;
    std::size_t next = 0;
    std::optional<FollowSpan> cur;
    for (;;) {
        if (!cur) {
            if (next == spans.size()) break;
            cur = spans[next++];
        }
        if (sat::sub(cur->end_ms, cur->start_ms) >= kShortSpanMs) {
            done.push_back(*cur);
            cur.reset();
            continue;
        }
        if (!done.empty() && !near_camera_cut(cur->start_ms)) {
            FollowSpan prev = done.back();
            done.pop_back();
            prev.end_ms = cur->end_ms;
            if (next < spans.size() && spans[next].person == prev.person) prev.end_ms = spans[next++].end_ms;
            cur = prev;
            continue;
        }
        if (near_camera_cut(cur->end_ms) || next == spans.size()) {
            done.push_back(*cur);
            cur.reset();
            continue;
        }
        FollowSpan joined = spans[next++];
        joined.start_ms = cur->start_ms;
        cur = joined;
    }
    return done;
}

std::vector<PlanKey> Tracks::keys(u64 person, i64 start, i64 end, double aspect, double src_w, double src_h) const {
    const Crop crop = crop_for(aspect, src_w, src_h);
    const PersonPath* own = path_of(person);
    std::vector<Interval> mine;
    if (own != nullptr) mine = intervals(static_cast<std::size_t>(own - paths_.data()), start, end);
    const bool own_points = own != nullptr && !own->points.empty();

    std::vector<FollowSpan> spans = spans_for(person, start, end, mine);
    if (!spans.empty() && !spans.front().person && own_points) {
        spans.front().person = person;
        if (spans.size() > 1 && spans[1].person == person) {
            spans.front().end_ms = spans[1].end_ms;
            spans.erase(spans.begin() + 1);
        }
    }

    const double dx = std::max(0.1 * crop.w, 4.0);
    const double dy = std::max(0.1 * crop.h, 4.0);
    std::optional<FaceBox> initial;
    if (own_points) initial = box_of(*own, mine.empty() ? start : mine.front().start_ms);

    KeyWriter writer(crop, src_w, src_h);
    std::optional<Point> cam;
    bool moving = false;
    Point previous;                // the centre of the previous grid step,
    bool has_previous = false;     // when that step saw a face

    for (std::size_t k = 0; k < spans.size(); ++k) {
        const FollowSpan& span = spans[k];
        const PersonPath* path = span.person ? path_of(*span.person) : nullptr;

        bool first_key = false;
        if (path != nullptr) {
            if (auto box = box_of(*path, span.start_ms)) {
                const Point c = centre_px(*box, src_w, src_h);
                writer.push(span.start_ms, c, k == 0 ? Ease::Linear : Ease::None);
                cam = c;
                moving = false;
                has_previous = false;
                first_key = true;
            }
        }

        const i64 offset = sat::sub(span.start_ms, start);
        i64 t = sat::add(start, (offset / kGridMs + (offset % kGridMs > 0 ? 1 : 0)) * kGridMs);
        if (first_key && t == span.start_ms) t = sat::add(t, kGridMs);
        // The first of the path's cuts after the span start that is not keyed
        // yet; grid times only grow, so it only moves forward.
        std::size_t next_cut = 0;
        if (path != nullptr)
            next_cut = gallop(path->cuts.size(), [&](std::size_t i) { return path->cuts[i] > span.start_ms; },
                              hints_[index_of(path)].span_cut);
        for (; t <= end && t < span.end_ms; t = sat::add(t, kGridMs)) {
            if (path != nullptr) {
                std::size_t passed = next_cut;
                while (passed < path->cuts.size() && path->cuts[passed] <= t) ++passed;
                const bool cut_here = passed > next_cut;
                next_cut = passed;
                if (cut_here) {
                    const i64 c = path->cuts[passed - 1];
                    if (auto box = box_of(*path, c)) {
                        const Point p = centre_px(*box, src_w, src_h);
                        writer.push(c, p, Ease::None);
                        cam = p;
                    }
                    moving = false;
                    has_previous = false;
                    continue;
                }
            }

            std::optional<FaceBox> box;
            if (path != nullptr) box = seen_box(*path, t, hints_[index_of(path)]);
            if (!box && span.person == person && (mine.empty() || t < mine.front().start_ms)) box = initial;

            if (!box) {
                if (cam) writer.push(t, *cam, Ease::Linear);
                moving = false;
                has_previous = false;
                continue;
            }
            const Point c = centre_px(*box, src_w, src_h);
            if (!cam) {
                cam = c;
                writer.push(t, c, Ease::Linear);
            } else if (!moving) {
                if (std::abs(c.x - cam->x) <= dx && std::abs(c.y - cam->y) <= dy) {
                    writer.push(t, *cam, Ease::Linear);
                } else {
                    moving = true;
                    cam = c;
                    writer.push(t, c, Ease::Linear);
                }
            } else {
                cam = c;
                writer.push(t, c, Ease::Linear);
                moving = has_previous && std::max(std::abs(c.x - previous.x), std::abs(c.y - previous.y)) > kSettlePx;
            }
            previous = c;
            has_previous = true;
        }
    }
    return writer.take();
}

}  // namespace vorlane::pipeline::plan::follow
