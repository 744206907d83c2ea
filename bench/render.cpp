// Rendering one clip: a 60 s clip at 1080x1920 with burned-in captions from
// a 1280x720 preview, through pipeline::render::run::render_to, against the same
// picture made by the equivalent ffmpeg command written by hand (one -vf
// chain, the same encoder settings). Target: BM_RenderRun at most 1.10 times
// BM_HandCommand. BM_ParallelClips/N renders N 20 s clips at once (as the
// render stage's workers do) and reports the seconds of clip made per second
// of wall time ("x_realtime").
//
// Each benchmark runs once (an encode takes tens of seconds); compare the
// figures of one run, taken side by side on the same machine.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "clients/ffmpeg/args.h"
#include "clients/ffmpeg/run.h"
#include "config/assets.h"
#include "pipeline/render/run.h"

namespace {

namespace fs = std::filesystem;
namespace run = vorlane::pipeline::render::run;
using namespace vorlane::domain::plan;

fs::path work_dir() {
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / "vorlane-bench-render";
        fs::create_directories(d / "bin");
        vorlane::config::assets::set_root(d);  // an empty bin: the system's ffmpeg
        return d;
    }();
    return dir;
}

fs::path source() {
    const fs::path src = work_dir() / "source-1280x720-70s.mp4";
    if (!fs::exists(src)) {
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=70 -f lavfi -i "
                                "sine=frequency=440:duration=70 -c:v libx264 -preset veryfast -g 60 -c:a aac -shortest '" +
                                src.string() + "'";
        if (std::system(cmd.c_str()) != 0) std::abort();
    }
    return src;
}

RenderPlan plan_of(std::int64_t length_ms) {
    RenderPlan p;
    p.ratio = "9:16";
    PlanWindow w;
    w.frame = {0, 0, 1, 1};
    p.segments.push_back({0, length_ms, {w}});
    PlanCaption c;
    c.tl_start_ms = 0;
    c.tl_end_ms = length_ms;
    c.x = 0.5;
    c.y = 0.8;
    c.size = 50;
    c.style = vorlane::domain::default_caption_style();
    for (std::int64_t t = 0; t < length_ms; t += 2000)
        c.pages.push_back({t, t + 2000, {{"SAY", t, t + 600}, {"IT", t + 600, t + 1200}, {"AGAIN", t + 1200, t + 2000}}});
    p.caption = c;
    return p;
}

run::Inputs inputs() {
    run::Inputs in;
    in.source = source().string();
    in.preview_w = 1280;
    in.preview_h = 720;
    in.fps = 30;
    in.out_w = 1080;
    in.out_h = 1920;
    in.caption_font = vorlane::pipeline::captions::export_::OverlayFont{"DejaVu Sans", "/usr/share/fonts/truetype/dejavu",
                                                                         std::nullopt};
    return in;
}

void BM_RenderRun(benchmark::State& state) {
    const auto plan = plan_of(60000);
    const auto in = inputs();
    for (auto _ : state) {
        const auto r = run::render_to(plan, in, work_dir() / "ours.mp4", work_dir() / "ours", nullptr);
        if (!r) state.SkipWithError(r.error().technical_text().c_str());
    }
    state.counters["x_realtime"] = benchmark::Counter(60.0 * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

// The same picture and sound by hand: one input, one -vf chain with the crop,
// the scale and the caption burn, and the encoder settings of our command.
void BM_HandCommand(benchmark::State& state) {
    const auto plan = plan_of(60000);
    const auto in = inputs();
    const auto ours = run::build_command(plan, in, work_dir() / "unused.mp4", work_dir() / "hand", in.encoder);
    if (!ours) {
        state.SkipWithError(ours.error().technical_text().c_str());
        return;
    }
    std::vector<std::string> args{"-hide_banner", "-i", source().string(), "-t", "60", "-vf",
                                  "crop=405:720:438:0,scale=1080:1920,setsar=1," +
                                      vorlane::clients::ffmpeg::ass_burn_filter(
                                          (work_dir() / "hand" / "caption.ass").string(),
                                          "/usr/share/fonts/truetype/dejavu")};
    bool tail = false;
    for (std::size_t i = 0; i < ours->args.size(); ++i) {
        if (ours->args[i] == "-c:v") tail = true;
        if (tail) args.push_back(ours->args[i]);
    }
    args.back() = (work_dir() / "hand.mp4").string();
    for (auto _ : state) {
        const auto r = vorlane::clients::ffmpeg::run_ffmpeg_with(args, nullptr, 60);
        if (!r) state.SkipWithError(r.error().technical_text().c_str());
    }
    state.counters["x_realtime"] = benchmark::Counter(60.0 * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

void BM_ParallelClips(benchmark::State& state) {
    const auto clips = static_cast<int>(state.range(0));
    const auto in = inputs();
    for (auto _ : state) {
        std::vector<std::thread> workers;
        for (int i = 0; i < clips; ++i) {
            workers.emplace_back([&, i] {
                const std::int64_t start = 20000LL * i;
                RenderPlan plan = plan_of(20000);
                plan.segments[0].src_start_ms = start;
                plan.segments[0].src_end_ms = start + 20000;
                const std::string n = "par" + std::to_string(i);
                (void)run::render_to(plan, in, work_dir() / (n + ".mp4"), work_dir() / n, nullptr);
            });
        }
        for (auto& t : workers) t.join();
    }
    state.counters["x_realtime"] = benchmark::Counter(20.0 * clips * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

BENCHMARK(BM_HandCommand)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RenderRun)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ParallelClips)->Arg(1)->Arg(2)->Arg(3)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
