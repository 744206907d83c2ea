/*
 * Sizes the language-model server that a job's stages share. One server can only serve stages that
 * agree on GPU use, so disagreeing flags yield no plan; otherwise the slot count follows the
 * busier of detection and editing.
 */
#include "commands/shared_llm_plan.h"

#include <algorithm>
#include <iostream>

#include "config/calibration.h"
#include "config/env.h"
#include "config/gpu.h"

namespace vorlane::commands::pipeline {

namespace {

// A calibration of zero slots is raised to 1; the fallback is used only when there is no
// calibration at all.
std::uint64_t calibrated_or(const std::optional<domain::calibration::SlotCalibration>& c, std::uint64_t fallback) {
    return c ? std::max<std::uint64_t>(c->slots, 1) : fallback;
}

}  // namespace

std::optional<clients::llm::SharedPlan> shared_llm_plan(const domain::EditingStyleConfig& editing_style) {
    namespace env = config::env;
    const bool detect_off = config::gpu::truthy(env::DETECT_DISABLE_GPU);
    const bool edit_off = config::gpu::truthy(env::EDIT_DISABLE_GPU);
    const bool score_off = config::gpu::truthy(env::SCORE_DISABLE_GPU);
    if (detect_off != edit_off || edit_off != score_off) {
        std::cerr << "llm: per-stage GPU flags disagree — keeping one server per stage\n";
        return std::nullopt;
    }
    const std::uint64_t edit =
        editing_style.enabled ? env::workers_or(env::EDIT_WORKERS, calibrated_or(config::calibration::edit(), 4)) : 0;
    const std::uint64_t detect = env::workers_or(env::DETECT_WORKERS, calibrated_or(config::calibration::detect(), 2));
    // Detection 2 and editing 4 give 4 slots; with editing off its 0 cannot win, leaving 2.
    const std::uint64_t slots = std::max<std::uint64_t>({detect, edit, 1});
    return clients::llm::SharedPlan{std::max(kEditContext, kDetectContext),
                                    static_cast<std::uint32_t>(std::min<std::uint64_t>(slots, UINT32_MAX))};
}

}  // namespace vorlane::commands::pipeline
