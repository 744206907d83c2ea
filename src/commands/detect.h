#pragma once
// The stage "detect" of a clip job: the video's transcript (with its speaker
// tags) sent to the job's language model in chunks; the candidate moments
// go to the job artifact "candidates.json", written only when every chunk
// was handled.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "clients/llm/session.h"
#include "config/ids.h"
#include "db/db.h"
#include "domain/pipeline_config.h"
#include "error/error.h"
#include "events/app_handle.h"
#include "events/pipeline.h"
#include "pipeline/detect/prompts.h"

namespace vorlane::commands::detect {

using config::ids::JobId;
using config::ids::VideoId;

Result<void> run(const events::AppHandle& app, db::Db& db, const VideoId& video_id, const JobId& job_id,
                 const domain::DetectionConfig& detection, const domain::ModelConfig& model,
                 clients::llm::SharedLlm& shared, const events::pipeline::StageProgress& progress);

// The speaker of each transcript segment and the known voice genders, from
// the video's "diarize.json"; empty when there is none.
Result<::vorlane::pipeline::detect::SpeakerContext> resolve_speaker_context(const VideoId& video_id,
                                                                            std::size_t segment_count);

// The (start_ms, end_ms) of the job's candidates in file order; none when
// detection has not run.
Result<std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>>> candidate_ranges(const VideoId& video_id,
                                                                                           const JobId& job_id);

}  // namespace vorlane::commands::detect
