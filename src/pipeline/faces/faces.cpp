/*
 * Measures box overlap, decides whether the face models may use the GPU, and builds and hashes the
 * keys under which face embeddings are stored. The functions keep no state; only the provider
 * choice without arguments reads the environment and the calibration.
 */
#include "pipeline/faces/faces.h"

#include <algorithm>
#include <bit>

#include "config/calibration.h"
#include "config/env.h"
#include "config/gpu.h"

namespace vorlane::pipeline::faces {

float iou(const FaceBox& a, const FaceBox& b) {
    // Clamped at 0 so that boxes lying apart do not yield a negative side. Two 0.2 x 0.2 boxes
    // shifted by 0.1 in x share 0.02 of a union of 0.06, which gives 1/3.
    const float iw = std::max(std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x), 0.0f);
    const float ih = std::max(std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y), 0.0f);
    const float inter = iw * ih;
    const float uni = a.w * a.h + b.w * b.h - inter;
    return uni > 0.0f ? inter / uni : 0.0f;
}

config::ort::GpuPolicy provider_choice_for(const std::optional<domain::calibration::InferenceCalibration>& calibration,
                                           bool disable_gpu, bool force_gpu) {
    using config::ort::GpuPolicy;
    // Tested first, so disabling wins when both flags are set.
    if (disable_gpu) return GpuPolicy::Disabled;
    if (!calibration || force_gpu) return GpuPolicy::Auto;
    return calibration->provider == domain::calibration::Provider::Gpu ? GpuPolicy::Auto : GpuPolicy::Disabled;
}

config::ort::GpuPolicy provider_choice() {
    return provider_choice_for(config::calibration::faces(), config::gpu::truthy(config::env::FACES_DISABLE_GPU),
                               config::gpu::truthy(config::env::FACES_FORCE_COREML));
}

// Bit patterns make equality and hash agree exactly; a box recomputed with the slightest rounding
// difference is another key.
EmbKey EmbKey::of(std::int64_t ts_ms, const FaceBox& b) {
    return EmbKey{ts_ms,
                  {std::bit_cast<std::uint32_t>(b.x), std::bit_cast<std::uint32_t>(b.y),
                   std::bit_cast<std::uint32_t>(b.w), std::bit_cast<std::uint32_t>(b.h)}};
}

std::size_t EmbKeyHash::operator()(const EmbKey& k) const {
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](std::uint64_t v) {
        h ^= v;
        h *= 1099511628211ull;
    };
    mix(static_cast<std::uint64_t>(k.ts_ms));
    for (std::uint32_t v : k.box) mix(v);
    return static_cast<std::size_t>(h);
}

}  // namespace vorlane::pipeline::faces
