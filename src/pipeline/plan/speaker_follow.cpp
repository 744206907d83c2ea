/*
 * Turns speaker turns and person paths into the view keys of layout windows. The range is split at
 * camera cuts and turns, short pieces are merged, and the chosen person's keys for each piece are
 * strung into one ascending list. Subject windows skip the splitting: they are paired with people
 * by window area and speaking time and follow one person over the whole range. Turns and camera
 * cuts must ascend, because the searches and early exits rely on it. Within a call one Tracks
 * object serves all windows, and only the aspect differs between them.
 */
#include "pipeline/plan/speaker_follow.h"

#include "pipeline/plan/follow_tracks.h"

#include <algorithm>
#include <limits>
#include <map>

namespace vorlane::pipeline::plan::follow {

namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;
using domain::plan::Ease;
using layout::WindowIntent;

constexpr i64 kSceneGapMs = 300;    // camera cuts closer than this open no scene
constexpr i64 kTurnMarginMs = 300;  // a turn this near a part's edge splits nothing
constexpr i64 kShortPartMs = 1500;

// Saturates, so a range ending at the int64 limit does not overflow when its end is made
// exclusive.
i64 plus_one(i64 v) { return v == std::numeric_limits<i64>::max() ? v : v + 1; }

// Works in three passes: cut into parts, absorb short parts, join neighbours with the same person.
// Parts stay contiguous throughout, each ending where the next begins, so a merge only has to move
// one edge.
std::vector<SpeakerSpan> spans_with(std::span<const i64> camera_cuts, std::span<const SpeakerTurn> turns, i64 start,
                                    i64 end) {
    if (turns.empty()) return {};

    // Scenes: [start, K1], [K1, K2], ..., [Kn, end + 1].
    std::vector<i64> bounds{start};
    for (i64 c : camera_cuts) {
        if (c > end) break;
        // The gap is measured from the last accepted bound. With start 0, cuts at 1000, 1200 and
        // 1350 give bounds 0, 1000, 1350: 1200 is dropped, and 1350 counts 350 ms from 1000. Cuts
        // at or before start fail the test too, their difference being zero or negative.
        if (c - bounds.back() >= kSceneGapMs) bounds.push_back(c);
    }
    bounds.push_back(plus_one(end));

    // Scenes and parts ascend, so the searches in the turns continue from
    // where the previous one ended.
    std::vector<SpeakerSpan> parts;
    std::size_t scene_hint = 0;
    std::size_t subject_hint = 0;
    for (std::size_t s = 0; s + 1 < bounds.size(); ++s) {
        const i64 scene_start = bounds[s];
        const i64 scene_end = bounds[s + 1];
        i64 r = scene_start;
        bool first = true;
        const i64 from = scene_start + kTurnMarginMs;
        std::size_t k = gallop(turns.size(), [&](std::size_t i) { return turns[i].start_ms >= from; }, scene_hint);
        // For a scene from 0 to 5001 with turns at 2000, 2200 and 4800, the turn at 2000 closes
        // the part 0 to 2000, 2200 is skipped as only 200 ms past it, and 4800 lies beyond the
        // limit of 4701. The tail 2000 to 5001 is added after the loop.
        for (; k < turns.size() && turns[k].start_ms <= scene_end - kTurnMarginMs; ++k) {
            const i64 u = turns[k].start_ms;
            if (u - r < kTurnMarginMs) continue;
            parts.push_back(SpeakerSpan{r, u, subject_in(turns, r, u, subject_hint), first});
            first = false;
            r = u;
        }
        // Runs for every scene, so a scene without a usable turn still yields one part, with first
        // still true.
        parts.push_back(SpeakerSpan{r, scene_end, subject_in(turns, r, scene_end, subject_hint), first});
    }

    // Short parts: inside a scene they join the part before; opening a scene
    // they hand their start to the next part of the same scene, or stay. A
    // merged part goes to whoever spoke most over all of it: the part that
    // took a short opening may have been a listener's brief turn, and the
    // speaker who carries on across a camera cut must stay on screen.
    auto decide_again = [&](SpeakerSpan& span) { span.person_id = subject_in(turns, span.start_ms, span.end_ms); };
    std::vector<SpeakerSpan> kept;
    std::size_t next = 0;
    std::optional<SpeakerSpan> cur;
    for (;;) {
        if (!cur) {
            if (next == parts.size()) break;
            cur = parts[next++];
        }
        // Counts the kept parts, the current one and those still waiting. A part that is alone in
        // the range stays, however short it is.
        const std::size_t remaining = kept.size() + 1 + (parts.size() - next);
        if (remaining >= 2 && cur->end_ms - cur->start_ms < kShortPartMs) {
            // The last kept part belongs to the same scene here, since a scene's opening part is
            // either kept or has absorbed its successor and taken over the starts_scene mark.
            if (!cur->starts_scene && !kept.empty()) {
                kept.back().end_ms = cur->end_ms;
                decide_again(kept.back());
                cur.reset();
                continue;
            }
            if (next < parts.size() && !parts[next].starts_scene) {
                SpeakerSpan joined = parts[next++];
                joined.start_ms = cur->start_ms;
                joined.starts_scene = cur->starts_scene;
                decide_again(joined);
                // The joined part goes round the loop again, as it may still be short. Openings of
                // 600, 500 and 700 ms grow to 1100 and then 1800 ms before being kept.
                cur = joined;
                continue;
            }
        }
        kept.push_back(*cur);
        cur.reset();
    }

    std::vector<SpeakerSpan> joined;
    for (const SpeakerSpan& p : kept) {
        // Parts on both sides of a camera cut stay separate even for the same person, so that the
        // caller can make the first key after the cut a hard one.
        if (!joined.empty() && joined.back().person_id == p.person_id && !p.starts_scene)
            joined.back().end_ms = p.end_ms;
        else
            joined.push_back(p);
    }
    return joined;
}

// Needs ascending keys from Tracks: each part contributes only keys later than the last one
// already written, which keeps the whole list strictly ahead at the seams.
std::vector<PlanKey> speaker_keys_with(Tracks& tracks, std::span<const SpeakerTurn> turns, i64 start, i64 end,
                                       double aspect, double src_w, double src_h) {
    std::vector<PlanKey> out;
    tracks.cover(start, end);
    for (const SpeakerSpan& part : spans_with(tracks.camera_cuts(), turns, start, end)) {
        // Part ends are exclusive, hence the minus one; for the last part this gives back the
        // range's own end.
        std::vector<PlanKey> keys = tracks.keys(part.person_id, part.start_ms, part.end_ms - 1, aspect, src_w, src_h);
        // Parts whose person yields no keys leave the list empty, so the first part that has some
        // starts it and keeps its eases unchanged.
        if (out.empty()) {
            out = std::move(keys);
            continue;
        }
        const i64 last = out.back().t_ms;
        auto later = std::upper_bound(keys.begin(), keys.end(), last,
                                      [](i64 v, const PlanKey& k) { return v < k.t_ms; });
        if (later == keys.end()) continue;
        later->ease = Ease::None;  // a new speaker is a hard cut
        out.insert(out.end(), later, keys.end());
    }
    return out;
}

// Width over height of the window in output pixels: a full-width, half-height window of a 1080 x
// 1920 output gives 1080 / 960 = 1.125. The floor prevents division by zero for a window without
// height.
double window_aspect(const domain::plan::NormRect& f, double out_w, double out_h) {
    return out_w * f.w / std::max(out_h * f.h, 1e-9);
}

}  // namespace

std::vector<SpeakerSpan> speaker_spans(std::span<const PersonPath> paths, std::span<const SpeakerTurn> turns,
                                       i64 start, i64 end) {
    const Tracks tracks(paths);
    return spans_with(tracks.camera_cuts(), turns, start, end);
}

std::vector<PlanKey> speaker_follow_keys(std::span<const PersonPath> paths, std::span<const SpeakerTurn> turns,
                                         i64 start, i64 end, double aspect, double src_w, double src_h) {
    if (turns.empty()) return {};
    Tracks tracks(paths);
    return speaker_keys_with(tracks, turns, start, end, aspect, src_w, src_h);
}

std::vector<WindowFollow> preset_follows(std::span<const domain::plan::NormRect> frames,
                                         std::span<const WindowIntent> intents, std::span<const PersonPath> paths,
                                         std::span<const SpeakerTurn> turns, double out_w, double out_h,
                                         double src_w, double src_h, i64 start, i64 end) {
    auto intent_of = [&](std::size_t i) { return i < intents.size() ? intents[i] : WindowIntent::Center; };

    std::map<u64, i64> speaking;
    for (std::size_t i = 0; i < turns.size(); ++i) {
        // A turn lasts until the next one starts, the final one until end. A final turn starting
        // after end would come out negative and counts as zero.
        const i64 until = i + 1 < turns.size() ? turns[i + 1].start_ms : end;
        speaking[turns[i].person_id] += std::max<i64>(0, until - turns[i].start_ms);
    }
    auto spoken = [&](u64 person) {
        auto it = speaking.find(person);
        return it == speaking.end() ? i64{0} : it->second;
    };

    std::vector<const PersonPath*> persons;
    // People without points are dropped first, because the tie-break below reads each one's first
    // point.
    for (const PersonPath& p : paths)
        if (!p.points.empty()) persons.push_back(&p);
    std::stable_sort(persons.begin(), persons.end(), [&](const PersonPath* a, const PersonPath* b) {
        const i64 sa = spoken(a->person_id);
        const i64 sb = spoken(b->person_id);
        if (sa != sb) return sa > sb;
        return a->points.front().ts_ms < b->points.front().ts_ms;
    });

    std::vector<std::size_t> subjects;
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (intent_of(i) == WindowIntent::Subject) subjects.push_back(i);
    // Stable, so windows of equal area keep their index order and the lower index gets the person
    // who speaks more.
    std::stable_sort(subjects.begin(), subjects.end(), [&](std::size_t a, std::size_t b) {
        return frames[a].w * frames[a].h > frames[b].w * frames[b].h;
    });

    Tracks tracks(paths);
    std::vector<WindowFollow> out;
    // Pairs by rank and stops at the shorter list: with three subject windows and two people, the
    // smallest window gets no follow. A person whose keys come back empty is not replaced by the
    // next one.
    for (std::size_t k = 0; k < subjects.size() && k < persons.size(); ++k) {
        const std::size_t i = subjects[k];
        const u64 person = persons[k]->person_id;
        auto keys = tracks.keys(person, start, end, window_aspect(frames[i], out_w, out_h), src_w, src_h);
        if (!keys.empty()) out.push_back(WindowFollow{static_cast<std::uint32_t>(i), person, std::move(keys)});
    }
    if (!turns.empty()) {
        for (std::size_t i = 0; i < frames.size(); ++i) {
            if (intent_of(i) != WindowIntent::Speaker) continue;
            auto keys = speaker_keys_with(tracks, turns, start, end, window_aspect(frames[i], out_w, out_h), src_w,
                                          src_h);
            if (!keys.empty()) out.push_back(WindowFollow{static_cast<std::uint32_t>(i), std::nullopt, std::move(keys)});
        }
    }
    return out;
}

void assign_preset_follows(std::vector<domain::plan::PlanWindow>& windows, std::span<const WindowIntent> intents,
                           std::span<const PersonPath> paths, std::span<const SpeakerTurn> turns, double out_w,
                           double out_h, double src_w, double src_h, i64 start, i64 end) {
    std::vector<domain::plan::NormRect> frames;
    frames.reserve(windows.size());
    for (const auto& w : windows) frames.push_back(w.frame);
    for (WindowFollow& f : preset_follows(frames, intents, paths, turns, out_w, out_h, src_w, src_h, start, end)) {
        if (f.keys.empty() || f.index >= windows.size()) continue;
        // The view must be read before the next line moves the keys away. Windows without a follow
        // keep the view and keys they had.
        windows[f.index].src = f.keys.front().view;
        windows[f.index].keys = std::move(f.keys);
    }
}

}  // namespace vorlane::pipeline::plan::follow
