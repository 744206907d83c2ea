#pragma once
// Language-model calibration: how many parallel slots the local model server
// starts with at the detect and edit stages' context sizes, and with how many
// parallel requests it comes within 12 % of its best throughput. Only the
// built-in local model is measured.
//
//   auto detect = llm::detect(budget.share(0.40), window, cancel);
//   // detect->part: {model, slots, ceiling}; detect->samples: one per slot count

#include <cstdint>
#include <string>
#include <string_view>

#include "clients/llm/text_llm.h"
#include "domain/calibration.h"
#include "pipeline/calibrate/budget.h"

namespace vorlane::pipeline::calibrate::llm {

using Result = vorlane::Result<Measured<domain::calibration::SlotCalibration>>;

inline constexpr std::uint32_t kDetectContext = 16384;
inline constexpr std::uint32_t kEditContext = 8192;

Result detect(const Budget& budget, const ProgressSink& progress, const CancelProbe& cancel);
Result edit(const Budget& budget, const ProgressSink& progress, const CancelProbe& cancel);

Result calibrate(std::string_view stage, std::uint32_t context, std::string_view gpu_off_flag, const Budget& budget,
                 const ProgressSink& progress, const CancelProbe& cancel);

// The user text of request `j`: a numbered header and a fixed sentence
// repeated to at least 1,000 characters.
std::string user_text(std::size_t j);

// One timed pass of `p` parallel requests after an untimed warm-up pass:
// its duration and how many of the timed requests were answered.
struct Pass {
    Duration elapsed{};
    std::uint64_t answered = 0;
};
Pass measure(const clients::llm::TextLlmHandle& handle, std::uint64_t p);

}  // namespace vorlane::pipeline::calibrate::llm
