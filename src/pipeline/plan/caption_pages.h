#pragma once
// The caption pages of a clip for plan building: the word-timed transcript
// grouped into pages on the clip's own timeline. The grouping itself belongs
// to the caption writer; this is the one place plan building reaches it.

#include "domain/clip.h"
#include "domain/peaks.h"
#include "domain/plan_layers.h"
#include "domain/transcript.h"

#include <span>
#include <vector>

namespace vorlane::pipeline::plan {

std::vector<domain::plan::PlanPage> caption_pages(const domain::transcript::Transcript& transcript,
                                                  std::span<const domain::TimeRange> ranges,
                                                  std::span<const domain::peaks::SilenceSpan> silences);

}  // namespace vorlane::pipeline::plan
