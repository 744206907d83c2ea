/*
 * Builds a synthetic clip, encodes it with 1 to 4 parallel ffmpeg runs, and turns the timings into
 * a worker count and an optional ceiling. calibrate_with makes the scratch folder, the clip and
 * one EncodeJob, then passes that job to the encode function at each sweep point; measure is the
 * function used in production. Points run one after another because each duration decides whether
 * the next still fits the budget. A failure at one encode is an error, while a failure at a higher
 * count only ends the sweep. Scratch outlives every encode, since measure joins its threads before
 * returning.
 */
#include "pipeline/calibrate/render.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "clients/ffmpeg/run.h"
#include "config/artifacts.h"
#include "config/assets.h"
#include "config/cpu.h"
#include "config/current_run.h"
#include "encoder/encoder.h"
#include "config/process.h"
#include "domain/render_plan.h"
#include "pipeline/render/graph.h"

namespace vorlane::pipeline::calibrate::render {

namespace {

namespace fs = std::filesystem;
namespace plan = domain::plan;

constexpr std::uint32_t kWidth = 1280, kHeight = 720, kFps = 30, kSeconds = 6;
constexpr std::uint32_t kOutW = 1080, kOutH = 1920;
constexpr std::uint32_t kGop = 60, kBitrateKbps = 2500;
// Share of the best throughput a smaller count must reach; 1.0 - 0.9 gives pick_workers its
// tolerance of 0.1.
constexpr double kFactor = 0.9;

// Six seconds, one window whose camera pans across at zoom 1.4, graded
// "vivid" throughout.
plan::RenderPlan fixture_plan() {
    plan::PlanWindow window;
    window.frame = {0, 0, 1, 1};
    window.src = {0.5, 0.5, 1.0, std::nullopt};
    window.keys = std::vector<plan::PlanKey>{{0, {0.35, 0.5, 1.4, std::nullopt}, plan::Ease::None},
                                             {6000, {0.65, 0.5, 1.4, std::nullopt}, plan::Ease::EaseInOut}};
    plan::RenderPlan p;
    p.ratio = "9:16";
    p.segments = {{0, 5800, {window}}};
    p.color_fx = {{0, 6000, "vivid"}};
    return p;
}

// Runs one ffmpeg command, its standard output read and dropped: nothing
// on success, else the failure's text.
std::optional<std::string> run_ffmpeg(std::vector<std::string> args) {
    // There are two ways to fail: stream_child returns an error, or the command ran and reported
    // no success, in which case its summary is the text.
    config::process::Command command(config::assets::bin("ffmpeg"), std::move(args));
    auto outcome = clients::ffmpeg::stream_child(std::move(command), [](std::string_view) {});
    if (!outcome) return outcome.error().technical_text();
    if (!outcome->success) return outcome->summary;
    return std::nullopt;
}

}  // namespace

// Only the path is computed here; calibrate_with creates the folder.
Scratch::Scratch() : path_(config::artifacts::root() / ".calibrate") {}

Scratch::~Scratch() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::vector<std::optional<std::string>> measure(const EncodeJob& job, std::uint64_t count) {
    // Sized before any thread starts, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<std::optional<std::string>> results(count);
    {
        // The inner scope joins every jthread before results is returned, which also keeps the
        // captured references valid for as long as a thread runs.
        std::vector<std::jthread> threads;
        for (std::uint64_t i = 0; i < count; ++i) {
            threads.emplace_back(config::current_run::carried([&job, &results, i] {
                // An exception leaving a thread function would end the whole process, so it
                // becomes a failure text for this encode.
                try {
                    // The index keeps parallel outputs apart; later sweep points use the same
                    // names again.
                    const std::string out = (job.scratch / ("out" + std::to_string(i) + ".mp4")).string();
                    results[i] = run_ffmpeg(clients::ffmpeg::export_render_args_from(
                        job.fixture.string(), std::nullopt, out, job.encoder, job.segments, kGop, kBitrateKbps,
                        job.video_chain, {}, {}, clients::ffmpeg::ExportAudio{}));
                } catch (...) {
                    results[i] = "encode thread panicked";
                }
            }));
        }
    }
    return results;
}

Result calibrate_with(const Budget& budget, const ProgressSink& progress, const CancelProbe& cancel,
                      std::uint64_t cpu_budget, const EncodeFn& encode) {
    progress(Phase::CheckingHardware, 0.02);
    const clients::ffmpeg::Encoder encoder = vorlane::encoder::selection().encoder;
    const std::string name(clients::ffmpeg::encoder_name(encoder));

    // A folder left by an interrupted run goes first; this one goes with the
    // value, on every way out.
    std::error_code ec;
    // A failed removal is not fatal: create_directories sets ec anew, and only that result is
    // checked.
    fs::remove_all(config::artifacts::root() / ".calibrate", ec);
    // Constructed before the folder is created, so a partly created one is removed on the error
    // return too.
    const Scratch scratch;
    fs::create_directories(scratch.path(), ec);
    if (ec) return unexpected(Error::io(ec, scratch.path().string()));

    // The budget clock starts before the clip is made, so preparation time counts against the
    // sweep.
    const auto started = Clock::now();
    progress(Phase::PreparingClip, 0.08);
    const fs::path fixture = scratch.path() / "fixture.mp4";
    const std::string seconds = std::to_string(kSeconds);
    {
        // The source is made with libx264 whatever encoder was selected, so that encoder's first
        // use here is in the measured runs.
        config::process::Command command(
            config::assets::bin("ffmpeg"),
            {"-y", "-f", "lavfi", "-i",
             "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=" +
                 std::to_string(kFps) + ":duration=" + seconds,
             "-f", "lavfi", "-i", "sine=frequency=440:duration=" + seconds, "-c:v", "libx264", "-preset", "veryfast",
             "-pix_fmt", "yuv420p", "-c:a", "aac", fixture.string()});
        const auto outcome = TRY(clients::ffmpeg::stream_child(std::move(command), [](std::string_view) {}));
        if (!outcome.success)
            return unexpected(Error::ffmpeg("calibration fixture encode failed: " + outcome.summary));
    }
    if (cancel()) return unexpected(cancelled());

    const auto plan = fixture_plan();
    const auto encode_plan =
        ::vorlane::pipeline::render::build_video_plan(plan, kWidth, kHeight, kOutW, kOutH, {}, {}, double{kFps});
    if (encode_plan.spans.empty()) return unexpected(Error::ffmpeg("calibration produced an empty filter plan"));
    EncodeJob job{scratch.path(), fixture, encoder, {}, ::vorlane::pipeline::render::grade_chain(plan.color_fx)};
    for (const auto& span : encode_plan.spans) job.segments.push_back({span.start_s, span.end_s, span.graph});

    const auto points = sweep_points({1, 2, 3, 4}, cpu_budget);
    std::vector<Point> measured;
    std::vector<domain::calibration::Sample> samples;
    std::optional<std::uint64_t> ceiling;
    std::optional<Duration> previous;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::uint64_t n = points[i];
        if (cancel()) return unexpected(cancelled());
        // The first point has no previous duration and is tried whatever the budget; later ones
        // must fit, judged by how long the last point took.
        if (previous && !fits(started, *previous, budget.total)) {
            std::fprintf(stderr, "calibrate/render: budget spent, stopping the sweep before %llu\n",
                         static_cast<unsigned long long>(n));
            break;
        }
        // With four points the bar shows 0.15, 0.35, 0.55 and 0.75 as each one starts.
        progress(Phase::TestingExport,
                 std::min(0.15 + 0.8 * static_cast<double>(i) / static_cast<double>(points.size()), 1.0));
        const auto point_start = Clock::now();
        const auto results = encode(job, n);
        // The lower bound keeps the division below from dividing by zero if the clock shows no
        // time passing.
        const double elapsed =
            std::max(std::chrono::duration<double>(Clock::now() - point_start).count(), 2.220446049250313e-16);
        const auto failed = std::find_if(results.begin(), results.end(), [](const auto& r) { return r.has_value(); });
        // The encode function can be supplied by the caller, so a result list of the wrong length
        // counts as a failure even when it holds no failure text.
        if (failed == results.end() && results.size() == n) {
            // Seconds of video per second of wall time over all encodes: two six-second clips in 4
            // s give 12 / 4 = 3x realtime.
            const double throughput = static_cast<double>(n * kSeconds) / elapsed;
            std::fprintf(stderr, "calibrate/render: %s x%llu -> %.2fx realtime\n", name.c_str(),
                         static_cast<unsigned long long>(n), throughput);
            samples.push_back({"render", name, n, throughput});
            measured.push_back({n, throughput});
        } else {
            const std::string text = failed != results.end() ? **failed : std::string("encode thread panicked");
            // Cancellation is tested before the failure is interpreted; otherwise a cancelled run
            // could be recorded as a session ceiling.
            if (cancel()) return unexpected(cancelled());
            if (n == 1) return unexpected(Error::ffmpeg("calibration could not encode at all: " + text));
            std::fprintf(stderr, "calibrate/render: %s x%llu failed — session ceiling at %llu\n", name.c_str(),
                         static_cast<unsigned long long>(n), static_cast<unsigned long long>(n - 1));
            // A failure at 3 gives a ceiling of 2, and points already measured still take part in
            // the choice of workers.
            ceiling = n - 1;
            break;
        }
        previous = Clock::now() - point_start;
    }
    // With throughputs 2.0, 3.7, 4.0 and 3.9 the bar is 3.6, so 2 workers win. The ceiling stays
    // absent when no count failed, also when the budget ended the sweep early.
    const std::uint64_t workers = pick_workers(measured, 1.0 - kFactor).value_or(1);
    progress(Phase::Done, 1.0);
    return Measured<domain::calibration::RenderCalibration>{{name, workers, ceiling}, std::move(samples)};
}

Result calibrate(const Budget& budget, const ProgressSink& progress, const CancelProbe& cancel) {
    return calibrate_with(budget, progress, cancel, config::cpu::budget(), measure);
}

}  // namespace vorlane::pipeline::calibrate::render
