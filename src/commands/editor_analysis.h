#pragma once
// The page command that makes sure the editor has scene cuts, face tracks
// and active-speaker scores for the segments being edited:
//
//   run_editor_analysis  "videoId", "segments" [{"start_ms","end_ms"}, ...]  -> null
//
// The segments become analysis ranges (widened by 1 s, kept inside the
// video, merged when at most 500 ms apart); one thread of its own then runs
// the coverage functions of the shots, faces and active-speaker stages in
// that order, so only what is not analysed yet is analysed, and reports
// through "editor-analysis://progress". A single-flight flag keeps a second
// editor analysis out, the run slot ("editor-analysis:<video id>") keeps
// jobs, exports and calibration out; both are released on every way out.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "router/state.h"
#include "db/db.h"
#include "domain/clip.h"
#include "error/error.h"
#include "events/app_handle.h"
#include "events/pipeline.h"

namespace vorlane::router {
class Router;
}  // namespace vorlane::router

namespace vorlane::commands {

void register_editor_analysis_commands(router::Router& router, router::AppState& state);

}  // namespace vorlane::commands

namespace vorlane::commands::editor_analysis {

namespace fs = std::filesystem;
using events::pipeline::ProgressFn;

// One analysis of the walk: its name in the events and its coverage
// function (video id, proxy, speech WAV, ranges, progress).
struct Stage {
    std::string name;
    std::function<Result<bool>(std::string_view video_id, const fs::path& proxy, const fs::path& speech_wav,
                               const std::vector<domain::TimeRange>& ranges, const ProgressFn& progress)>
        run;
};

// "shots", "faces", "active_speaker" with the stages' own coverage functions.
std::vector<Stage> default_stages();

// The progress callback of one stage: sends a "running" event whenever the
// whole percent (truncated; below 0 counts as 0) differs from the one sent
// last. Safe to call from several threads.
ProgressFn stage_sink(const events::AppHandle& app, std::string video_id, std::string stage);

// The command. Error::Busy "error.busy.faceAnalysis" while another editor
// analysis runs, "error.busy.anotherJob" while something else holds the run
// slot; a failure to find the video, its proxy or to read "peaks.json" is
// returned with both released.
Result<void> run_editor_analysis(const events::AppHandle& app, db::Db& db, const fs::path& data_dir,
                                 const router::EditorAnalysisState& state, std::string_view video_id,
                                 const std::vector<domain::TimeRange>& segments, std::vector<Stage> stages);

}  // namespace vorlane::commands::editor_analysis
