/*
 * Chooses between CPU and GPU for a vision model by timing real detector sessions on synthetic
 * input. faces and asd prepare that input and describe their model as a Backend; calibrate works
 * through the Backend without knowing the model, and its measure callback leads back to the free
 * function measure, which runs the threads. The clock starts at the top of calibrate, so the probe
 * and the single-session timings use up the same budget as the sweep. A spent budget ends the
 * sweep and keeps the points taken so far, while a failed measurement ends the whole calibration.
 */
#include "pipeline/calibrate/inference.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "clients/assets/assets.h"
#include "config/assets.h"
#include "config/cpu.h"
#include "config/current_run.h"
#include "config/ort.h"
#include "pipeline/active_speaker/asd.h"
#include "pipeline/faces/faces.h"
#include "pipeline/faces/yunet.h"

namespace vorlane::pipeline::calibrate::inference {

namespace {

namespace fs = std::filesystem;
using config::ort::GpuPolicy;

constexpr std::uint32_t kFaceSide = 960;
constexpr std::size_t kAsdCrops = 250;
constexpr std::size_t kAsdAudio = 13000;

// Auto states a preference and does not prove that the GPU is used, which is why probe_gpu looks
// at the device of the session it built.
GpuPolicy policy(Choice choice) { return choice == Choice::Gpu ? GpuPolicy::Auto : GpuPolicy::Disabled; }

bool probe_gpu(const fs::path& model, std::span<const config::ort::PinnedDim> pins) {
    auto built = config::ort::build_session_on(model, 1, GpuPolicy::Auto, pins);
    if (!built) {
        std::fprintf(stderr, "calibrate: GPU probe failed, CPU only: %s\n", built.error().c_str());
        return false;
    }
    // A session that built on another device counts as no GPU; otherwise the CPU would be timed
    // against itself under the GPU's name.
    return built->device == config::ort::Device::Gpu;
}

// Run before any timing, so a missing model gives an error that names its path instead of a failed
// session build inside a thread. The error_code overload keeps exists from throwing; a path that
// can't be examined is reported like a missing one.
vorlane::Result<void> need(const fs::path& model, const char* label) {
    std::error_code ec;
    if (!fs::exists(model, ec))
        return unexpected(Error::faces(std::string("calibration needs the ") + label + " model at " + model.string()));
    return clients::assets::check_model(model);
}

std::string fps(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

}  // namespace

vorlane::Result<double> measure(const SessionBuilder& build, std::uint64_t workers, double frames_per_inference,
                                Duration window, const CancelProbe& cancel) {
    const std::uint64_t n = std::max<std::uint64_t>(workers, 1);
    // One place for each worker and one for the calling thread, so timing starts when the last
    // session is built and warmed up.
    std::barrier start(static_cast<std::ptrdiff_t>(n + 1));
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> inferences{0};
    std::mutex failure_lock;
    std::optional<std::string> build_failure;
    Clock::time_point started;
    {
        std::vector<std::jthread> threads;
        threads.reserve(n);
        for (std::uint64_t i = 0; i < n; ++i) {
            // The threads use this function's locals by reference, so they must be joined before
            // any of those go out of scope; the inner block sees to that.
            threads.emplace_back(config::current_run::carried([&] {
                auto session = build();
                if (!session) {
                    {
                        std::lock_guard lock(failure_lock);
                        build_failure = session.error().technical_text();
                    }
                    // A worker without a session must still arrive, or the other workers and the
                    // caller would wait at the barrier for ever.
                    start.arrive_and_wait();
                    return;
                }
                (void)session->infer();  // warm-up, untimed
                start.arrive_and_wait();
                std::uint64_t count = 0;
                // A failed inference ends this worker early, but its finished ones still count. If
                // all workers fail at once the result is 0, not an error.
                while (session->infer()) {
                    ++count;
                    // The stop flag and the probe are asked only after the third inference, so a
                    // slow model still yields a count to divide.
                    if (count >= 3 && (stop.load() || cancel())) break;
                }
                inferences.fetch_add(count);
            }));
        }
        start.arrive_and_wait();
        started = Clock::now();
        std::this_thread::sleep_for(window);
        stop.store(true);
    }  // every thread has ended here
    // Read after the join, so the overrun is included. With a 400 ms window and 300 ms an
    // inference, one worker finishes its third at 900 ms: 3 / 0.9 s is about 3.3 a second, where
    // dividing by the window would claim 7.5. The tiny lower bound prevents a division by zero.
    const double elapsed = std::max(std::chrono::duration<double>(Clock::now() - started).count(),
                                    2.220446049250313e-16);
    // Read without the lock, since the workers have been joined. If several builds failed, this is
    // the message stored last.
    if (build_failure) return unexpected(Error::faces("calibration session build failed: " + *build_failure));
    return static_cast<double>(inferences.load()) * frames_per_inference / elapsed;
}

Result calibrate(const Backend& b, std::uint64_t cpu_budget, const Budget& budget, const ProgressSink& progress,
                 const CancelProbe& cancel) {
    const auto started = Clock::now();
    std::vector<domain::calibration::Sample> samples;
    progress(Phase::CheckingHardware, 0.05);
    const bool gpu_ok = b.probe_gpu();
    if (cancel()) return unexpected(cancelled());
    progress(Phase::ComparingProviders, 0.25);

    // The CPU side gets its best case, one session with the whole thread budget, while GPU
    // sessions run with one thread each.
    const double cpu = TRY(b.measure(Choice::GpuOff, 1, static_cast<std::size_t>(cpu_budget), budget.step, cancel));
    samples.push_back({b.stage, "cpu", 1, cpu});
    bool use_gpu = false;
    std::string gpu_text = "n/a";
    if (gpu_ok) {
        const double gpu = TRY(b.measure(Choice::Gpu, 1, 1, budget.step, cancel));
        samples.push_back({b.stage, "gpu", 1, gpu});
        gpu_text = fps(gpu) + " fps";
        // At 100 fps on the CPU, a GPU at 115 loses and one at 125 wins. Without the test for cpu
        // > 0, a CPU figure of 0 would let any GPU figure win, even 0.
        use_gpu = cpu > 0 && gpu >= 1.2 * cpu;
    }
    std::fprintf(stderr, "calibrate/%s: single-session cpu=%s fps gpu=%s -> %s\n", b.stage.c_str(), fps(cpu).c_str(),
                 gpu_text.c_str(), use_gpu ? "gpu" : "cpu");
    // measure returns a number even when the probe cut it short, so the probe is asked again
    // before the choice is acted on.
    if (cancel()) return unexpected(cancelled());

    std::optional<std::uint64_t> workers;
    if (use_gpu) {
        // Starts again at one worker although that was just timed, so the points compared by
        // pick_workers come from the same sweep. The samples then hold two GPU entries for one
        // worker.
        const auto points = sweep_points({1, 2, 3, 4, 6}, cpu_budget);
        std::vector<Point> measured;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const std::uint64_t n = points[i];
            if (cancel()) return unexpected(cancelled());
            // The step stands for the cost of the next point; session building and warm-up are not
            // in it. With a total of 10.8 s and a step of 0.4 s, a point may start up to 10.4 s
            // after the beginning.
            if (!fits(started, budget.step, budget.total)) {
                std::fprintf(stderr, "calibrate/%s: budget spent, stopping the sweep before %llu\n", b.stage.c_str(),
                             static_cast<unsigned long long>(n));
                break;
            }
            // Five points report 0.45, 0.55, 0.65, 0.75 and 0.85, which leaves the rest for Done.
            progress(Phase::TuningConcurrency, 0.45 + 0.5 * static_cast<double>(i) / static_cast<double>(points.size()));
            const double t = TRY(b.measure(Choice::Gpu, n, 1, budget.step, cancel));
            std::fprintf(stderr, "calibrate/%s: gpu %llu workers -> %s fps\n", b.stage.c_str(),
                         static_cast<unsigned long long>(n), fps(t).c_str());
            samples.push_back({b.stage, "gpu", n, t});
            measured.push_back({n, t});
        }
        // Stays empty if the budget ran out before the first point, even though the GPU was
        // chosen.
        workers = pick_workers(measured, 0.05);
    }
    progress(Phase::Done, 1.0);
    // The callback may be empty, as it is for asd, and calling an empty std::function throws.
    if (use_gpu && b.after_gpu_choice) b.after_gpu_choice();
    using domain::calibration::Provider;
    return Measured<domain::calibration::InferenceCalibration>{
        {use_gpu ? Provider::Gpu : Provider::Cpu, workers}, std::move(samples)};
}

Result faces(const Budget& budget, const ProgressSink& progress, const CancelProbe& cancel) {
    const fs::path model = config::assets::model(::vorlane::pipeline::faces::kDetectorModel);
    TRY(need(model, "YuNet"));
    // One read-only frame shared by all sessions, so parallel workers don't each hold their own
    // 960 x 960 x 3 bytes.
    const auto frame = std::make_shared<const std::vector<std::uint8_t>>(
        noise_bytes(std::size_t{kFaceSide} * kFaceSide * 3, 0x9E3779B9u));
    // The same pins as the frame's sides, given to the probe so that it builds for the input size
    // that is timed.
    const std::vector<config::ort::PinnedDim> pins = {{"H", kFaceSide}, {"W", kFaceSide}};
    Backend backend{
        .stage = "faces",
        .probe_gpu = [&] { return probe_gpu(model, pins); },
        .measure = [&](Choice choice, std::uint64_t n, std::size_t threads, Duration window, const CancelProbe& c) {
            const SessionBuilder build = [&]() -> vorlane::Result<Session> {
                std::shared_ptr<::vorlane::pipeline::faces::yunet::YuNetDetector> detector = TRY(
                    ::vorlane::pipeline::faces::yunet::YuNetDetector::build_with(model, {}, threads, policy(choice)));
                // The callable owns the detector and a share of the frame, so both live as long as
                // the Session. std::function needs a copyable target, hence the shared pointer.
                // Whether faces are found in the noise is irrelevant; only a failed detect counts
                // as false.
                return Session{[detector, frame] { return detector->detect(*frame, kFaceSide).has_value(); }};
            };
            return measure(build, n, 1.0, window, c);
        },
        .after_gpu_choice =
            [] {
                const fs::path embedder = config::assets::model(::vorlane::pipeline::faces::kEmbedderModel);
                std::error_code ec;
                if (!fs::exists(embedder, ec)) return;
                const std::vector<config::ort::PinnedDim> batch = {{"None", 1}};
                // The session is dropped at once, as only the build matters here. A missing
                // embedder is passed over and a failed build is just logged, so neither changes
                // the calibration's result.
                if (auto built = config::ort::build_session_on(embedder, 1, GpuPolicy::Auto, batch); !built)
                    std::fprintf(stderr, "calibrate: could not warm the embedder cache: %s\n", built.error().c_str());
            },
    };
    return calibrate(backend, config::cpu::budget(), budget, progress, cancel);
}

Result asd(const Budget& budget, const ProgressSink& progress, const CancelProbe& cancel) {
    namespace as = ::vorlane::pipeline::active_speaker;
    const fs::path model = config::assets::model(as::kModelFile);
    TRY(need(model, "LR-ASD"));
    auto crops = std::make_shared<std::vector<as::Crop>>();
    // The index goes into the seed, so each crop starts its noise from a different state.
    for (std::size_t i = 0; i < kAsdCrops; ++i)
        crops->push_back(noise_bytes(as::kCropBytes, static_cast<std::uint32_t>(i) ^ 0x5DEECE66u));
    auto audio = std::make_shared<std::vector<float>>();
    // Bytes of 112 to 144 become samples of -16 to 16, centred on zero.
    for (std::uint8_t byte : noise_bytes(kAsdAudio, 0x12345678u)) audio->push_back(static_cast<float>(byte) - 128.0f);
    Backend backend{
        .stage = "asd",
        .probe_gpu = [&] { return probe_gpu(model, {}); },
        .measure = [&](Choice choice, std::uint64_t n, std::size_t threads, Duration window, const CancelProbe& c) {
            const SessionBuilder build = [&]() -> vorlane::Result<Session> {
                std::shared_ptr<as::LrAsdDetector> detector = TRY(as::LrAsdDetector::build_with(model, threads, policy(choice)));
                return Session{[detector, crops, audio] { return detector->detect(*crops, *audio).has_value(); }};
            };
            // One inference handles all 250 crops, so two inferences in one second count as 500
            // frames per second.
            return measure(build, n, static_cast<double>(kAsdCrops), window, c);
        },
        .after_gpu_choice = {},
    };
    return calibrate(backend, config::cpu::budget(), budget, progress, cancel);
}

}  // namespace vorlane::pipeline::calibrate::inference
