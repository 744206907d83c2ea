#pragma once
// Wall-clock timings of a job's stages: one row per (job, stage), written
// after every stage, read by the page's stage timeline.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "domain/job.h"

namespace vorlane::store::stage_timing {

// Stores a stage's timing; status is "completed", "failed" or "skipped"
// (anything else is refused by the table). A stored row of the stage is
// replaced, except that a skip never replaces a completed or failed timing.
// The times are the caller's UTC texts with milliseconds.
Result<void> record(db::Db& db, std::string_view job_id, std::string_view stage, std::string_view status,
                    std::int64_t duration_ms, std::string_view started_at, std::string_view ended_at);

// The display label of a stage id (the pipeline's stage_label). The label is
// not stored; an empty function labels each stage with its own id.
using StageLabel = std::function<std::string(std::string_view stage)>;

// The job's timings in the order the stages started (ties in the order the
// rows were first written), each labelled.
Result<std::vector<domain::StageTiming>> list_for_job(db::Db& db, std::string_view job_id,
                                                      const StageLabel& label);

}  // namespace vorlane::store::stage_timing
