#pragma once
// The job commands: a clip job is born with its video (one transaction), a
// rerun adds a clip job with new settings over the earlier job's range, and
// a job is read or deleted with its clips' files and its artifact folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "db/db.h"
#include "domain/job.h"
#include "domain/source.h"
#include "error/error.h"

namespace vorlane::commands::job {

// A new video and its "get-clips" job, written in one transaction; refused
// with "error.busy.anotherJob" while anything holds the run slot.
Result<domain::Job> create_job(db::Db& db, const domain::CreateJobInput& input);

// A "rerun-get-clips" job of the video with this configuration, its range
// replaced by that of the video's newest clip job. The range sent is held to
// the video's length (job_settings::check_range) unless it is that job's own,
// which is taken as stored; the other settings are the caller's to check.
Result<domain::Job> create_rerun_job(db::Db& db, std::string_view video_id, domain::PipelineConfig config);

// Deletes the job row (its clips, drafts and timings go with it), the clips'
// rendered files and the job's artifact folder. Refused while the job runs
// or an export of one of its clips holds the run slot.
Result<void> delete_job(db::Db& db, const std::filesystem::path& data_dir, std::string_view job_id);

Result<domain::Job> get_job(db::Db& db, std::string_view job_id);

}  // namespace vorlane::commands::job
