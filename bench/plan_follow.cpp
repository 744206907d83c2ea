// Face follow and speaker follow over synthetic analyses of 6 minutes and of
// 3 hours. Every look-up by time is a search that continues from the
// previous one and nothing is rescanned from the start, so the 3-hour run
// must cost at most 30 times the 6-minute run (30 is the ratio of the
// lengths: linear growth). Compare the /6 and /180 arguments of each
// benchmark.
//
// The 3-hour analysis (about 8 MB of points) does not stay in the caches
// between iterations, while one 6-minute analysis (about 260 KB) does. The
// *Cycled benchmarks run the 6-minute case over 30 separate copies in turn,
// the same memory as the 3-hour case, so that the ratio of /180 to *Cycled
// shows the growth of the work itself; the ratio to /6 adds what the caches
// give the small case.
//
// The tracks: three people sampled every 100 ms with wandering faces, a
// 2-second gap every 45 s, a camera cut every 20 s and a change of speaker
// every 7 s.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "domain/active_speaker.h"
#include "domain/person_paths.h"
#include "pipeline/plan/follow.h"
#include "pipeline/plan/speaker_follow.h"

namespace {

using vorlane::domain::active_speaker::SpeakerTurn;
using vorlane::domain::faces::PersonPath;
namespace follow = vorlane::pipeline::plan::follow;

struct Analysis {
    std::vector<PersonPath> paths;
    std::vector<SpeakerTurn> turns;
    std::int64_t end_ms = 0;
};

Analysis synthetic(std::int64_t minutes) {
    Analysis a;
    a.end_ms = minutes * 60'000;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> step(-0.004f, 0.004f);
    for (std::uint64_t person = 1; person <= 3; ++person) {
        PersonPath p;
        p.person_id = person;
        float x = 0.25f * static_cast<float>(person);
        for (std::int64_t t = -100; t <= a.end_ms + 100; t += 100) {
            if (t % 45'000 == 0) t += 2000;
            if (t % 20'000 == 0) {
                p.cuts.push_back(t);
                p.camera_cuts.push_back(t);
                x = 0.25f * static_cast<float>(person) + step(rng) * 20;
            }
            x = std::clamp(x + step(rng), 0.1f, 0.9f);
            p.points.push_back({t, {x - 0.05f, 0.3f, 0.1f, 0.2f}});
        }
        a.paths.push_back(std::move(p));
    }
    for (std::int64_t t = 0; t < a.end_ms; t += 7000)
        a.turns.push_back(SpeakerTurn{t, 1 + static_cast<std::uint64_t>(t / 7000) % 3});
    return a;
}

void BM_FollowKeys(benchmark::State& state) {
    const Analysis a = synthetic(state.range(0));
    for (auto _ : state) {
        auto keys = follow::follow_keys(a.paths, 1, 0, a.end_ms, 9.0 / 16, 1920, 1080);
        benchmark::DoNotOptimize(keys.data());
    }
}
BENCHMARK(BM_FollowKeys)->Arg(6)->Arg(180)->Unit(benchmark::kMillisecond);

void BM_SpeakerFollowKeys(benchmark::State& state) {
    const Analysis a = synthetic(state.range(0));
    for (auto _ : state) {
        auto keys = follow::speaker_follow_keys(a.paths, a.turns, 0, a.end_ms, 9.0 / 16, 1920, 1080);
        benchmark::DoNotOptimize(keys.data());
    }
}
BENCHMARK(BM_SpeakerFollowKeys)->Arg(6)->Arg(180)->Unit(benchmark::kMillisecond);

// 30 copies of the 6-minute analysis, used in turn.
const std::vector<Analysis>& six_minute_copies() {
    static const std::vector<Analysis> copies = [] {
        std::vector<Analysis> all;
        for (int i = 0; i < 30; ++i) all.push_back(synthetic(6));
        return all;
    }();
    return copies;
}

void BM_FollowKeysCycled(benchmark::State& state) {
    const auto& copies = six_minute_copies();
    std::size_t next = 0;
    for (auto _ : state) {
        const Analysis& a = copies[next++ % copies.size()];
        auto keys = follow::follow_keys(a.paths, 1, 0, a.end_ms, 9.0 / 16, 1920, 1080);
        benchmark::DoNotOptimize(keys.data());
    }
}
BENCHMARK(BM_FollowKeysCycled)->Unit(benchmark::kMillisecond);

void BM_SpeakerFollowKeysCycled(benchmark::State& state) {
    const auto& copies = six_minute_copies();
    std::size_t next = 0;
    for (auto _ : state) {
        const Analysis& a = copies[next++ % copies.size()];
        auto keys = follow::speaker_follow_keys(a.paths, a.turns, 0, a.end_ms, 9.0 / 16, 1920, 1080);
        benchmark::DoNotOptimize(keys.data());
    }
}
BENCHMARK(BM_SpeakerFollowKeysCycled)->Unit(benchmark::kMillisecond);

}  // namespace
