#pragma once
// The plan of a clip job's one shared local language-model server: made
// once before the first stage, from the GPU flags and worker counts of the
// detection and edit-planning stages. The model choice plays no part (a
// hosted job ignores the plan).

#include <optional>

#include "clients/llm/session.h"
#include "domain/pipeline_config.h"

namespace vorlane::commands::pipeline {

// Context tokens per request of the two stages the server is sized for.
inline constexpr std::uint32_t kEditContext = 8192;
inline constexpr std::uint32_t kDetectContext = 16384;

// None (with a line on standard error) when VORLANE_DETECT_DISABLE_GPU,
// VORLANE_EDIT_DISABLE_GPU and VORLANE_SCORE_DISABLE_GPU disagree. Else the
// larger of the detect slots (VORLANE_DETECT_WORKERS, default the calibrated
// detect slots or 2) and the edit slots (VORLANE_EDIT_WORKERS, default the
// calibrated edit slots or 4; 0 when editing is off), at least 1, with the
// larger of the two stages' contexts per slot.
std::optional<clients::llm::SharedPlan> shared_llm_plan(const domain::EditingStyleConfig& editing_style);

}  // namespace vorlane::commands::pipeline
