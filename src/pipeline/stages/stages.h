#pragma once
// The stage lists of the three job kinds: which named stages a job runs, in
// which order, and the English label of each. The list follows the job's
// stored configuration, so the page, the worker and the timings agree.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/job.h"
#include "domain/pipeline_config.h"
#include "error/error.h"

namespace vorlane::pipeline {

struct Stage {
    std::string_view id;
    std::string_view label;
    bool operator==(const Stage&) const = default;
};

// Every stage id any job can run.
inline constexpr std::string_view kStageIds[] = {
    "source_prep", "fetch_media", "extract_audio", "peaks",        "transcribe",
    "diarize",     "detect",      "edit",          "score",        "shots",
    "faces",       "active_speaker", "fetch_master", "render",     "cleanup"};

// The stages a job of this kind runs with this configuration. A clip job
// without a configuration is the internal error "<kind> job has no pipeline
// config".
Result<std::vector<Stage>> stages_for_job(domain::JobKind kind, const std::optional<domain::PipelineConfig>& config);

// The English label of a stage id; any other text comes back unchanged.
std::string_view stage_label(std::string_view id);

// Whether the layout settings make the clips follow people (the scene-cut,
// face and active-speaker stages run).
bool layout_follows_people(const domain::LayoutConfig& layout);

}  // namespace vorlane::pipeline
