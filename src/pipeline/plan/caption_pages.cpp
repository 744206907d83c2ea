#include "pipeline/plan/caption_pages.h"

namespace vorlane::pipeline::plan {

// The caption writer's page planner is not part of this build yet: until it
// is, clips get no caption track.
std::vector<domain::plan::PlanPage> caption_pages(const domain::transcript::Transcript&,
                                                  std::span<const domain::TimeRange>,
                                                  std::span<const domain::peaks::SilenceSpan>) {
    return {};
}

}  // namespace vorlane::pipeline::plan
