#include "pipeline/plan/speaker.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "base/saturate.h"

namespace vorlane::pipeline::plan::speaker {

namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;
using domain::active_speaker::SpeakerScore;
using domain::active_speaker::SpeakerTrack;

constexpr i64 kGridMs = 250;
constexpr i64 kReachMs = 400;       // a score sample further away says nothing
constexpr float kSpeakingAbove = 0.55f;

struct Span {
    i64 first = 0;
    i64 last = 0;
};

std::optional<Span> span_of(const domain::faces::FaceTrack& track) {
    if (!track.path.empty()) return Span{track.path.front().ts_ms, track.path.back().ts_ms};
    if (!track.observations.empty()) {
        auto [lo, hi] = std::minmax_element(
            track.observations.begin(), track.observations.end(),
            [](const auto& a, const auto& b) { return a.ts_ms < b.ts_ms; });
        return Span{lo->ts_ms, hi->ts_ms};
    }
    return std::nullopt;
}

// The sample nearest to t within 400 ms: the latest before t or the first at
// or after it, the earlier one on a tie.
const SpeakerScore* nearest_sample(const SpeakerTrack& track, i64 t) {
    const auto& s = track.scores;
    auto after = std::lower_bound(s.begin(), s.end(), t, [](const SpeakerScore& x, i64 v) { return x.ts_ms < v; });
    const SpeakerScore* best = nullptr;
    if (after != s.begin()) best = &*(after - 1);
    if (after != s.end() && (best == nullptr || sat::sub(after->ts_ms, t) < sat::sub(t, best->ts_ms))) best = &*after;
    if (best == nullptr) return nullptr;
    const i64 d = best->ts_ms > t ? sat::sub(best->ts_ms, t) : sat::sub(t, best->ts_ms);
    return d <= kReachMs ? best : nullptr;
}

// The next grid time after t, or nothing past the int64 limit.
std::optional<i64> next_grid_time(i64 t) {
    i64 next = 0;
    if (__builtin_add_overflow(t, kGridMs, &next)) return std::nullopt;
    return next;
}

// The first time at or after `from` on the grid through t (from > t), or
// nothing past the int64 limit. The distance is taken without sign, so it
// is exact even from one end of the int64 range to the other.
std::optional<i64> first_grid_time_from(i64 t, i64 from) {
    const u64 distance = static_cast<u64>(from) - static_cast<u64>(t);
    const u64 grid = static_cast<u64>(kGridMs);
    const i64 short_of_grid = static_cast<i64>((grid - distance % grid) % grid);
    i64 next = 0;
    if (__builtin_add_overflow(from, short_of_grid, &next)) return std::nullopt;
    return next;
}

}  // namespace

std::vector<SpeakerTurn> subject_timeline(std::span<const domain::TimeRange> ranges,
                                          const domain::faces::FaceAnalysis& faces,
                                          const domain::active_speaker::SpeakerAnalysis* speakers) {
    if (faces.tracks.empty() || ranges.empty()) return {};

    std::map<u64, i64> screen;
    for (const auto& track : faces.tracks) {
        const auto span = span_of(track);
        if (!span) continue;
        i64 total = 0;
        for (const auto& r : ranges) {
            const i64 from = std::max(r.start_ms, span->first);
            const i64 to = std::min(r.end_ms, span->last);
            if (to > from) total = sat::add(total, sat::sub(to, from));
        }
        if (total > 0) screen[track.person_id] += total;
    }
    if (screen.empty()) return {};
    auto lead = screen.begin();
    for (auto it = screen.begin(); it != screen.end(); ++it)
        if (it->second >= lead->second) lead = it;  // equal totals: the larger id

    std::vector<SpeakerTurn> turns{SpeakerTurn{ranges.front().start_ms, lead->first}};
    if (speakers == nullptr || speakers->tracks.empty()) return turns;

    // A grid point with no score sample within reach changes nothing, so the
    // walk jumps over such stretches (staying on the range's own grid): a
    // range of any width from the page costs what the samples do, never a
    // step per 250 ms of it.
    std::vector<i64> sampled;
    for (const auto& track : speakers->tracks)
        for (const auto& score : track.scores) sampled.push_back(score.ts_ms);
    std::sort(sampled.begin(), sampled.end());

    u64 current = lead->first;
    for (const auto& r : ranges) {
        for (i64 t = r.start_ms; t < r.end_ms;) {
            const auto near = std::lower_bound(sampled.begin(), sampled.end(), sat::sub(t, kReachMs));
            if (near == sampled.end()) break;
            const i64 reached_from = sat::sub(*near, kReachMs);
            if (reached_from > t) {
                const auto next = first_grid_time_from(t, reached_from);
                if (!next) break;
                t = *next;
                continue;
            }
            const SpeakerTrack* winner = nullptr;
            float best = 0;
            for (const auto& track : speakers->tracks) {
                const SpeakerScore* s = nearest_sample(track, t);
                if (s == nullptr || !(s->speaking > kSpeakingAbove)) continue;
                if (winner == nullptr || s->speaking > best) {
                    winner = &track;
                    best = s->speaking;
                }
            }
            if (winner != nullptr && winner->person_id != current) {
                turns.push_back(SpeakerTurn{t, winner->person_id});
                current = winner->person_id;
            }
            const auto next = next_grid_time(t);
            if (!next) break;
            t = *next;
        }
    }
    return turns;
}

}  // namespace vorlane::pipeline::plan::speaker
