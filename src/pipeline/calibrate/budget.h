#pragma once
// What every measurer of the hardware calibration shares: the time budget
// and its shares, the deadline test, candidate worker counts, the tolerance
// rule that turns measured throughputs into one worker count, synthetic
// input for the models, progress phases and the cancelled error.
//
//   const Budget mine = whole.share(0.06);
//   for (auto n : sweep_points({1, 2, 3, 4, 6}, config::cpu::budget())) {
//       if (cancel()) return unexpected(cancelled());
//       if (!fits(started, mine.step, mine.total)) break;
//       points.push_back({n, measure(n)});
//   }
//   const auto workers = pick_workers(points, 0.05);

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/calibration.h"
#include "error/error.h"

namespace vorlane::pipeline::calibrate {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;

struct Budget {
    Duration total{};
    Duration step{};
    // `total` scaled by `fraction` (0..1), `step` kept.
    Budget share(double fraction) const;
};

// The whole run's budget: three minutes, 0.4 s a timed inference step.
Budget standard_budget();

// Elapsed time since `started` plus `next` is at most `total`.
bool fits(Clock::time_point started, Duration next, Duration total);

// The candidates not above max(limit, 1), in order; [1] when none is left.
std::vector<std::uint64_t> sweep_points(const std::vector<std::uint64_t>& candidates, std::uint64_t limit);

// One measured worker count and its throughput (the stage's own unit).
struct Point {
    std::uint64_t workers = 0;
    double throughput = 0;
};

// The smallest worker count whose throughput is at least (1 − tolerance) ×
// the best; none when nothing usable was measured (no points, or a best
// that is not a finite positive number). NaN throughputs never count.
std::optional<std::uint64_t> pick_workers(const std::vector<Point>& points, double tolerance);

// `len` deterministic bytes in 112..144 from a linear congruential generator.
std::vector<std::uint8_t> noise_bytes(std::size_t len, std::uint32_t seed);

// The error of a calibration stopped by its cancel probe.
Error cancelled();

enum class Phase : std::uint8_t {
    CheckingHardware,
    ComparingProviders,
    TuningConcurrency,
    PreparingClip,
    TestingExport,
    LoadingModel,
    TestingSlots,
    Done,
};
std::string_view phase_text(Phase phase);

// Progress of one stage: (phase, fraction 0..1 of the stage's own work).
using ProgressSink = std::function<void(Phase, double)>;
// True when the calibration must stop; callable from several threads.
using CancelProbe = std::function<bool()>;

// What a measurer returns: its part of the calibration and the samples it took.
template <class Part>
struct Measured {
    Part part;
    std::vector<domain::calibration::Sample> samples;
};

}  // namespace vorlane::pipeline::calibrate
