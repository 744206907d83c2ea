/*
 * Passes its inputs straight through and returns the pages unaltered, so an empty result reaches
 * build as it is, and build then sets no caption.
 */
#include "pipeline/plan/caption_pages.h"

#include "pipeline/captions/pages.h"

namespace vorlane::pipeline::plan {

std::vector<domain::plan::PlanPage> caption_pages(const domain::transcript::Transcript& transcript,
                                                  std::span<const domain::TimeRange> kept,
                                                  std::span<const domain::peaks::SilenceSpan> silences) {
    return captions::plan_pages(transcript, kept, silences);
}

}  // namespace vorlane::pipeline::plan
