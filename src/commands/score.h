#pragma once
// The stage "score" of a clip job: the planned moments (or, with editing
// off, the candidates as plain cuts) judged by the job's language model,
// blended with their loudness, de-duplicated and cut to the job's clip
// count; they replace the job's clip rows in one transaction, after every
// moment was judged.

#include <cstddef>
#include <optional>

#include "clients/llm/session.h"
#include "config/ids.h"
#include "db/db.h"
#include "domain/pipeline_config.h"
#include "error/error.h"
#include "events/app_handle.h"
#include "events/pipeline.h"

namespace vorlane::commands::score {

using config::ids::JobId;
using config::ids::VideoId;

Result<void> run(const events::AppHandle& app, db::Db& db, const VideoId& video_id, const JobId& job_id,
                 const domain::DetectionConfig& detection, const domain::ModelConfig& model,
                 clients::llm::SharedLlm& shared, const events::pipeline::StageProgress& progress);

// How many clips a job keeps: its max_clips (0 counting as 1, at most 100),
// else one per 150 s of a known duration (5 to 30), else 30.
std::size_t max_clip_count(std::optional<std::uint32_t> max_clips, double duration_secs);

}  // namespace vorlane::commands::score
