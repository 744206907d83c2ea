// Face sampling throughput in sampled frames per second against decoding
// alone, side by side at 1, 2 and 4 workers, on a 60 s 1280 x 720 source
// sampled at 8 frames a second into 960 x 960 frames (480 frames).
//
//   BM_DecodeOnly/W   ffmpeg -> prefetch -> drop, the same chunks and workers
//   BM_FaceSampling/W the face sampling with the tiny generated models
//
// Counters: "fps" (sampled frames per second), "peak_rss_mb" (the process's
// resident memory at its highest during the run, above what it was before)
// and "rss_per_worker_mb". Targets: sampling at 0.8x decoding or better;
// 3x or better from 1 to 4 workers on 8 free cores. The tiny models cost far
// less than the real ones, so the figures measure the sampling machinery,
// not the models.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/ffmpeg/args.h"
#include "config/assets.h"
#include "config/cpu.h"
#include "config/process.h"
#include "pipeline/chunking/chunking.h"
#include "pipeline/faces/stream.h"
#include "pipeline/faces/yunet.h"
#include "pipeline/prefetch/prefetch.h"

namespace {

namespace fs = std::filesystem;
namespace faces = vorlane::pipeline::faces;
namespace process = vorlane::config::process;
using vorlane::pipeline::chunking::Span;

constexpr std::int64_t kDurationMs = 60'000;

struct Inputs {
    fs::path dir;
    fs::path source;
    fs::path yunet;
    fs::path arcface;
};

bool run(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& a : argv) line += "'" + a + "' ";
    return std::system(line.c_str()) == 0;
}

// The source and the models, made once per run in a temporary folder.
const Inputs& inputs() {
    static const Inputs made = [] {
        Inputs in;
        in.dir = fs::temp_directory_path() / ("vorlane-bench-faces-" + std::to_string(::getpid()));
        fs::create_directories(in.dir / "assets");
        in.source = in.dir / "source.mp4";
        in.yunet = in.dir / "face_detection_yunet_2023mar_dynamic.onnx";
        in.arcface = in.dir / "w600k_mbf.onnx";
        const std::string script = std::string(VORLANE_SOURCE_DIR) + "/tests/fixtures/face_models.py";
        if (!run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                  "testsrc2=size=1280x720:rate=30:duration=60", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                  "yuv420p", in.source.string()}) ||
            !run({"/usr/bin/python3", script, in.yunet.string(), "yunet"}) ||
            !run({"/usr/bin/python3", script, in.arcface.string(), "arcface", "512"})) {
            std::fprintf(stderr, "bench: could not make the inputs\n");
            std::exit(1);
        }
        vorlane::config::assets::set_root(in.dir / "assets");  // empty: ffmpeg from PATH
        std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("vorlane-bench-faces-" + std::to_string(::getpid()))); });
        return in;
    }();
    return made;
}

std::uint64_t rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            std::uint64_t kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// The highest resident memory while it lives, sampled every 10 ms.
class PeakRss {
public:
    PeakRss() : base_(rss_kb()), peak_(base_), thread_([this] {
        while (!stop_) {
            const std::uint64_t now = rss_kb();
            if (now > peak_) peak_ = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }) {}
    ~PeakRss() { finish(); }
    double above_base_mb() {
        finish();
        return static_cast<double>(peak_ - base_) / 1024.0;
    }

private:
    void finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::uint64_t base_;
    std::atomic<std::uint64_t> peak_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void report(benchmark::State& state, std::uint64_t frames, double peak_mb) {
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["peak_rss_mb"] = peak_mb;
    state.counters["rss_per_worker_mb"] = peak_mb / static_cast<double>(state.range(0));
}

// Decoding alone: the chunks of the sampling, each an ffmpeg child read
// through the prefetcher, the frames dropped.
void BM_DecodeOnly(benchmark::State& state) {
    const Inputs& in = inputs();
    const faces::FaceConfig config;
    const auto workers = static_cast<std::uint64_t>(state.range(0));
    const std::vector<Span> spans = faces::stream::frame_spans({{0, kDurationMs}}, config.fps);
    const std::vector<Span> chunks = vorlane::pipeline::chunking::plan_span_chunks(spans, workers);
    std::uint64_t frames = 0;
    double peak = 0;
    for (auto _ : state) {
        PeakRss rss;
        std::atomic<std::size_t> next{0};
        std::atomic<std::uint64_t> read{0};
        std::vector<std::thread> threads;
        for (std::uint64_t w = 0; w < workers; ++w)
            threads.emplace_back([&] {
                for (std::size_t c = next.fetch_add(1); c < chunks.size(); c = next.fetch_add(1)) {
                    process::Command command(
                        vorlane::config::assets::bin("ffmpeg"),
                        vorlane::clients::ffmpeg::frames_stream_range_args(
                            in.source.string(), config.side, config.fps,
                            static_cast<double>(faces::stream::frame_time_ms(chunks[c].start, config.fps)) / 1000.0,
                            static_cast<double>(chunks[c].length) / config.fps));
                    command.stdout_mode = process::Stdio::Pipe;
                    command.stderr_mode = process::Stdio::Null;
                    auto child = process::GUARD().spawn(std::move(command));
                    if (!child) std::abort();
                    auto rx = vorlane::pipeline::prefetch::Prefetcher::spawn(
                        std::move(*child->take_stdout()), 3 * std::size_t{config.side} * config.side, chunks[c].length);
                    while (auto frame = rx.recv()) {
                        read.fetch_add(1);
                        if (*frame) rx.recycle(std::move(**frame));
                    }
                    child->kill();
                    (void)child->wait();
                }
            });
        for (std::thread& t : threads) t.join();
        frames += read.load();
        peak = std::max(peak, rss.above_base_mb());
    }
    report(state, frames, peak);
}
BENCHMARK(BM_DecodeOnly)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The detector alone on one frame, with the threads of one worker of the
// given count: the model's own cost, which bounds the sampling from above.
void BM_DetectOnly(benchmark::State& state) {
    const Inputs& in = inputs();
    const faces::FaceConfig config;
    const std::size_t threads = state.range(0) == 1 ? vorlane::config::cpu::budget() : 1;
    auto detector = faces::yunet::YuNetDetector::build_with(in.yunet, config, threads, faces::provider_choice());
    if (!detector) {
        state.SkipWithError(detector.error().technical_text().c_str());
        return;
    }
    const std::vector<std::uint8_t> frame(3 * std::size_t{config.side} * config.side, 128);
    std::uint64_t frames = 0;
    for (auto _ : state) {
        if (!(*detector)->detect(frame, config.side)) std::abort();
        ++frames;
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DetectOnly)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_FaceSampling(benchmark::State& state) {
    const Inputs& in = inputs();
    const std::string workers = std::to_string(state.range(0));
    ::setenv("VORLANE_FACES_WORKERS", workers.c_str(), 1);
    std::uint64_t frames = 0;
    double peak = 0;
    for (auto _ : state) {
        PeakRss rss;
        auto sampled = faces::stream::stream_detections(in.yunet, in.arcface, in.source, kDurationMs, std::nullopt,
                                                        faces::FaceConfig{}, [](double) {});
        if (!sampled) {
            state.SkipWithError(sampled.error().technical_text().c_str());
            break;
        }
        frames += sampled->frames.size();
        peak = std::max(peak, rss.above_base_mb());
    }
    ::unsetenv("VORLANE_FACES_WORKERS");
    report(state, frames, peak);
}
BENCHMARK(BM_FaceSampling)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
