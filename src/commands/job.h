#pragma once
// The job commands: a clip job is born with its video (one transaction), a
// rerun adds a clip job with new settings over the earlier job's range, and
// a job is read or deleted with its clips' files and its artifact folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/db.h"
#include "domain/job.h"
#include "domain/source.h"
#include "error/error.h"

namespace vorlane::commands::job {

// A new video and its "get-clips" job, written in one transaction; refused
// with "error.busy.anotherJob" while anything holds the run slot.
Result<domain::Job> create_job(db::Db& db, const domain::CreateJobInput& input);

// A "rerun-get-clips" job of the video with this configuration, its range
// replaced by that of the video's newest clip job.
Result<domain::Job> create_rerun_job(db::Db& db, std::string_view video_id, domain::PipelineConfig config);

// Deletes the job row (its clips, drafts and timings go with it), the clips'
// rendered files and the job's artifact folder. Refused while the job runs
// or an export of one of its clips holds the run slot.
Result<void> delete_job(db::Db& db, const std::filesystem::path& data_dir, std::string_view job_id);

Result<domain::Job> get_job(db::Db& db, std::string_view job_id);

// Why a job could never run with these settings, as the text of a malformed
// call; none when it can. Refused: a ratio other than "9:16", "1:1", "4:5",
// "16:9" and "none"; a mode that is neither one of the settings' modes nor a
// layout name (pipeline/plan/layout.h); a "quality" in `raw` (the settings as
// the page sent them) other than "hd" and "full_hd"; a model provider other
// than "local" and "openai" (trimmed, any case); and, with a source length,
// a range that does not start at or after 0 and before the end of a source
// lasting `source_secs` (when that is known), end after its start and at
// most one second past the end of the source.
std::optional<std::string> refusal(const domain::PipelineConfig& config, const nlohmann::json& raw,
                                   std::optional<double> source_secs);

}  // namespace vorlane::commands::job
