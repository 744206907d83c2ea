// Active-speaker throughput. BM_Mfcc: MFCC of a minute of audio on one
// core, in times realtime (the counter "x_realtime"; target 200 or more).
// Scoring in frames per second, side by side with decoding alone:
// BM_DecodeOnly reads the grey 256 x 256 frames of a generated 10 s proxy
// through the prefetcher and does nothing with them; BM_ScoreLoneFace adds
// the crops and fixed scores of one face; BM_ScoreTwoFaces runs the
// generated stand-in of the model on every frame of two faces (its cost is
// the tiny graph's, not the real model's).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "clients/ffmpeg/args.h"
#include "config/assets.h"
#include "config/process.h"
#include "pipeline/active_speaker/asd.h"
#include "pipeline/active_speaker/audio.h"
#include "pipeline/active_speaker/score.h"
#include "pipeline/prefetch/prefetch.h"

namespace {

namespace fs = std::filesystem;
namespace asd = vorlane::pipeline::active_speaker;
// Measures how fast the audio features, the frame decoding and the face scoring of active-speaker
// detection run. The input files are made lazily: proxy() and model() each build theirs in the
// scratch folder on first use and return the same path afterwards, so benchmarks in one process
// share them. Both go through scratch(), which also sets the asset root, so a benchmark has to ask
// for its input before it looks up a tool. score() does the work of both scoring benchmarks, which
// differ only in the number of face tracks.
constexpr int kSeconds = 60;
constexpr int kVideoSeconds = 10;

using vorlane::bench::run_or_die;

// The static initializer sets the asset root once per process, on the first call; later calls only
// return the folder.
const fs::path& scratch() {
    static const bool rooted = [] {
        vorlane::config::assets::set_root(vorlane::bench::scratch("asd") / "assets");  // empty: ffmpeg from PATH
        return true;
    }();
    (void)rooted;
    return vorlane::bench::scratch("asd");
}

const fs::path& proxy() {
    static const fs::path path = [] {
        // scratch() creates the folder, so it has to run before ffmpeg writes into it.
        const fs::path p = scratch() / "proxy.mp4";
        // 25 frames a second for 10 s make 250 frames, the count that BM_DecodeOnly and score()
        // work with; a new rate here has to be carried over to both.
        run_or_die("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=25:duration=" +
                   std::to_string(kVideoSeconds) + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p " + p.string());
        return p;
    }();
    return path;
}

const fs::path& model() {
    static const fs::path path = [] {
        const fs::path p = scratch() / asd::kModelFile;
        // VORLANE_SOURCE_DIR must be a string literal, since it is joined to its neighbours at
        // compile time.
        run_or_die("/usr/bin/python3 " VORLANE_SOURCE_DIR "/tests/fixtures/lr_asd_model.py " + p.string() + " plain");
        return p;
    }();
    return path;
}

void BM_Mfcc(benchmark::State& state) {
    std::mt19937 rng(3);
    std::normal_distribution<float> normal(0.0f, 3000.0f);
    std::vector<float> samples(16000 * kSeconds);
    for (float& s : samples) s = normal(rng);
    for (auto _ : state) benchmark::DoNotOptimize(asd::audio::mfcc(samples));
    // The rate divides by elapsed time, which UseRealTime makes wall time: 10 iterations are 600 s
    // of audio, and if they take 2 s the counter shows 300.
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mfcc)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeOnly(benchmark::State& state) {
    namespace process = vorlane::config::process;
    const asd::AsdConfig config;
    const fs::path& source = proxy();  // made before the timing starts
    std::uint64_t frames = 0;
    for (auto _ : state) {
        // Built anew in each iteration because spawn() is handed the command by move. The lookup
        // of ffmpeg relies on the asset root that proxy() has set above.
        process::Command command(vorlane::config::assets::bin("ffmpeg"),
                                 vorlane::clients::ffmpeg::gray_frames_stream_range_args(
                                     source.string(), config.side, config.fps, 0.0, kVideoSeconds));
        command.stdout_mode = process::Stdio::Pipe;
        command.stderr_mode = process::Stdio::Null;
        auto child = process::GUARD().spawn(std::move(command));
        // A grey frame is one byte per pixel, so its size is side times side, widened to size_t
        // before the multiplication.
        auto receiver = vorlane::pipeline::prefetch::Prefetcher::spawn(std::move(*child->take_stdout()),
                                                                       std::size_t{config.side} * config.side,
                                                                       kVideoSeconds * 25);
        // An empty result ends the stream. Only the pointer to the pixels is consumed, so the loop
        // adds almost nothing to the decoding.
        while (auto frame = receiver.recv()) {
            benchmark::DoNotOptimize(frame->value().data());
            ++frames;
        }
        (void)child->wait();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void score(benchmark::State& state, int faces) {
    const fs::path& source = proxy();
    // Loaded once, outside the timed loop, so the rate leaves out the cost of loading.
    auto detector = asd::LrAsdDetector::build_with(model(), 1, vorlane::config::ort::GpuPolicy::OptedOut);
    if (!detector) {
        state.SkipWithError("model did not load");
        return;
    }
    // Both points of the path, at 0 and 10,000 ms, hold the same box: the face stands still for
    // the whole proxy.
    const auto track = [](std::uint64_t id, float x) {
        const vorlane::domain::faces::FaceBox box{x, 0.2f, 0.3f, 0.4f};
        return vorlane::domain::faces::FaceTrack{.id = id, .path = {{0, box}, {kVideoSeconds * 1000, box}}};
    };
    std::vector<vorlane::domain::faces::FaceTrack> tracks{track(1, 0.1f)};
    if (faces == 2) tracks.push_back(track(2, 0.6f));
    // 13 values for each of 100 steps a second over 10 s, 13,000 in all and constant, so no audio
    // analysis enters the timing.
    const asd::audio::Mfcc mfcc{{{std::vector<float>(13 * 100 * kVideoSeconds, 1.0f), 0}}};
    const std::uint64_t count = kVideoSeconds * 25;
    std::uint64_t frames = 0;
    for (auto _ : state) {
        std::atomic<std::uint64_t> counter{0};
        auto got = asd::score_chunk(**detector, mfcc, nullptr, source, vorlane::pipeline::chunking::Span{0, count},
                                    tracks, asd::AsdConfig{}, counter, count, {});
        if (!got) {
            state.SkipWithError(got.error().technical_text().c_str());
            return;
        }
        // Adds 250 per pass whether one face or two are scored, so the rates compare per video
        // frame and not per face.
        frames += count;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
}

void BM_ScoreLoneFace(benchmark::State& state) { score(state, 1); }
BENCHMARK(BM_ScoreLoneFace)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScoreTwoFaces(benchmark::State& state) { score(state, 2); }
BENCHMARK(BM_ScoreTwoFaces)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
