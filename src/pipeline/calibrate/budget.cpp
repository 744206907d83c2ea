/*
 * Holds the arithmetic the calibration measurers share. A measurer takes its share of the budget,
 * walks the counts from sweep_points while fits allows another step, and hands the measured points
 * to pick_workers. Nothing here keeps state, so the caller must carry the start time and the
 * points itself.
 */
#include "pipeline/calibrate/budget.h"

#include <cmath>

namespace vorlane::pipeline::calibrate {

Budget Budget::share(double fraction) const {
    // Scaled as seconds in floating point and rounded to whole nanoseconds: 180 s at 0.06 gives
    // 10.8 s.
    const double seconds = std::chrono::duration<double>(total).count() * fraction;
    return Budget{Duration(static_cast<std::int64_t>(std::llround(seconds * 1e9))), step};
}

Budget standard_budget() { return Budget{std::chrono::seconds(180), std::chrono::milliseconds(400)}; }

bool fits(Clock::time_point started, Duration next, Duration total) {
    return (Clock::now() - started) + next <= total;
}

std::vector<std::uint64_t> sweep_points(const std::vector<std::uint64_t>& candidates, std::uint64_t limit) {
    const std::uint64_t bound = limit == 0 ? 1 : limit;
    std::vector<std::uint64_t> out;
    for (std::uint64_t c : candidates)
        if (c <= bound) out.push_back(c);
    if (out.empty()) out.push_back(1);
    return out;
}

std::optional<std::uint64_t> pick_workers(const std::vector<Point>& points, double tolerance) {
    std::optional<double> best;
    for (const Point& p : points) {
        // A NaN taken as the first best would stay, because no comparison with it is true.
        if (std::isnan(p.throughput)) continue;
        if (!best || p.throughput > *best) best = p.throughput;
    }
    if (!best || !std::isfinite(*best) || *best <= 0) return std::nullopt;
    // With tolerance 0.05 and throughputs 50, 96 and 100 for 1, 2 and 3 workers, the threshold is
    // 95 and 2 is chosen.
    const double threshold = (1.0 - tolerance) * *best;
    std::optional<std::uint64_t> chosen;
    for (const Point& p : points) {
        // Written as a negated >= so that NaN is skipped; a plain < would let it through.
        if (!(p.throughput >= threshold)) continue;
        if (!chosen || p.workers < *chosen) chosen = p.workers;
    }
    return chosen;
}

std::vector<std::uint8_t> noise_bytes(std::size_t len, std::uint32_t seed) {
    std::vector<std::uint8_t> out(len);
    std::uint32_t x = seed;
    for (auto& byte : out) {
        x = x * 1664525u + 1013904223u;
        // Takes the high byte, because the low bits of a generator modulo 2^32 repeat after short
        // periods. The remainder 0 to 32 plus 112 gives the range.
        byte = static_cast<std::uint8_t>((x >> 24) % 33 + 112);
    }
    return out;
}

Error cancelled() { return Error::faces("calibration cancelled"); }

std::string_view phase_text(Phase phase) {
    switch (phase) {
        case Phase::CheckingHardware: return "checking_hardware";
        case Phase::ComparingProviders: return "comparing_providers";
        case Phase::TuningConcurrency: return "tuning_concurrency";
        case Phase::PreparingClip: return "preparing_clip";
        case Phase::TestingExport: return "testing_export";
        case Phase::LoadingModel: return "loading_model";
        case Phase::TestingSlots: return "testing_slots";
        case Phase::Done: return "done";
    }
    return "done";
}

}  // namespace vorlane::pipeline::calibrate
