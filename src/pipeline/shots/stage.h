#pragma once
// The "shots" stage and the coverage bookkeeping of the video's
// "shots.json": cuts are kept with the list of ranges already analysed, so
// that a later request (a job's clips, the editor) analyses only what is
// missing. Cuts found at one threshold are reused only at the same
// threshold; a changed threshold starts the file afresh.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "domain/clip.h"
#include "error/error.h"
#include "events/app_handle.h"
#include "events/pipeline.h"
#include "pipeline/chunking/chunking.h"

namespace vorlane::pipeline::shots {

namespace fs = std::filesystem;
using ::vorlane::pipeline::chunking::Range;

// The video's length in ms: "peaks.json"'s duration when above 0, else
// ffprobe's (rounded), else 0. Never fails.
std::int64_t duration_ms(std::string_view video_id, const fs::path& proxy);

// Writes "shots.json" (temporary name, then renamed into place).
Result<void> write_analysis(std::string_view video_id, const std::vector<std::int64_t>& cuts,
                            const std::vector<Range>& covered, float threshold);

// Makes sure the wanted ranges are analysed. True when "shots.json" was
// written, false when nothing was missing. With no wanted ranges and no known
// length the whole file is analysed. Error::Shots "proxy video not found:
// {path}" without the proxy; a failure of the detection leaves the file as
// it was.
Result<bool> ensure_coverage(std::string_view video_id, const fs::path& proxy, const std::vector<Range>& wanted,
                             const events::pipeline::ProgressFn& progress);

// The ranges a job needs analysed: the span of each of its clips (first
// kept start to last kept end, gaps included) or, before it has clips, its detected candidates ("candidates.json"), each widened by 1 s,
// kept inside the video and merged when at most 500 ms apart. Empty when the
// job has neither.
Result<std::vector<Range>> analysis_ranges(db::Db& db, std::string_view video_id, std::string_view job_id,
                                           std::int64_t duration_ms);

// The stage: the job's ranges (or the whole video when it has none) through
// ensure_coverage.
Result<bool> run(const events::AppHandle& app, const events::pipeline::StageProgress& progress, db::Db& db,
                 std::string_view video_id, std::string_view job_id, const fs::path& proxy);

}  // namespace vorlane::pipeline::shots
