#pragma once
// The stage "edit" of a clip job: one edit plan per distinct candidate
// moment from the job's language model, with the songs and b-roll of the
// user's library the job allows; the plans go to the job artifact
// "editplan.json", written only when every moment was handled.

#include <string>
#include <vector>

#include "clients/llm/session.h"
#include "config/ids.h"
#include "db/db.h"
#include "domain/pipeline_config.h"
#include "error/error.h"
#include "events/app_handle.h"
#include "events/pipeline.h"
#include "pipeline/edit/assets.h"

namespace vorlane::commands::edit {

using config::ids::JobId;
using config::ids::VideoId;

Result<void> run(const events::AppHandle& app, db::Db& db, const VideoId& video_id, const JobId& job_id,
                 const domain::DetectionConfig& detection, const domain::EditingStyleConfig& style,
                 const domain::ModelConfig& model, clients::llm::SharedLlm& shared,
                 const events::pipeline::StageProgress& progress);

// The library items the job may use: songs only when the music choice is
// "auto", footage and images only with b-roll on; each narrowed to the
// user's pool unless nothing of the pool is left in the library.
Result<::vorlane::pipeline::edit::assets::AssetPools> build_pools(db::Db& db, const domain::EditingStyleConfig& style);

}  // namespace vorlane::commands::edit
