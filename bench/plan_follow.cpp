// Face follow and speaker follow over synthetic analyses of 6 minutes and of
// 3 hours. Every look-up by time is a halving search and nothing is
// rescanned from the start, so the 3-hour run must cost at most 30 times
// the 6-minute run (30 is the ratio of the lengths: linear growth). Compare
// the /6 and /180 arguments of each benchmark.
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

}  // namespace
