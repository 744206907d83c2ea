#pragma once
// Inference calibration of the vision models: the face detector and the
// active-speaker model are timed in one session on the CPU (all threads of
// the CPU budget) and, when the GPU provider builds, in one GPU session; the
// GPU wins only at 1.2 times the CPU's speed, and then the number of parallel
// GPU sessions is swept. On the CPU no worker count is stored.
//
//   auto faces = inference::faces(budget.share(0.06), window, cancel);

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "domain/calibration.h"
#include "pipeline/calibrate/budget.h"

namespace vorlane::pipeline::calibrate::inference {

using Result = vorlane::Result<Measured<domain::calibration::InferenceCalibration>>;

Result faces(const Budget& budget, const ProgressSink& progress, const CancelProbe& cancel);
Result asd(const Budget& budget, const ProgressSink& progress, const CancelProbe& cancel);

enum class Choice : std::uint8_t { GpuOff, Gpu };

// What a measurer needs of its model: whether a GPU session builds and runs
// there, and a timed measurement of `workers` parallel sessions (frames per
// second). The real ones use ONNX Runtime; tests put stand-ins here.
struct Backend {
    std::string stage;  // "faces" or "asd"
    std::function<bool()> probe_gpu;
    std::function<vorlane::Result<double>(Choice, std::uint64_t workers, std::size_t intra_threads, Duration window,
                                          const CancelProbe&)>
        measure;
    // After the GPU was chosen (the face measurer warms its embedder's cache).
    std::function<void()> after_gpu_choice;
};

// The steps shared by both measurers, from the provider probe on.
Result calibrate(const Backend& backend, std::uint64_t cpu_budget, const Budget& budget, const ProgressSink& progress,
                 const CancelProbe& cancel);

// N threads, each with its own session built by `build`, run `infer` after
// one untimed warm-up; each completes at least three inferences and goes on
// until the window ends or the probe says stop. The throughput is counted
// over the time until the last thread stopped, so a model slower than the
// window is not reported faster than it runs.
struct Session {
    std::function<bool()> infer;  // one inference; false when it failed
};
using SessionBuilder = std::function<vorlane::Result<Session>()>;
vorlane::Result<double> measure(const SessionBuilder& build, std::uint64_t workers, double frames_per_inference,
                                Duration window, const CancelProbe& cancel);

}  // namespace vorlane::pipeline::calibrate::inference
