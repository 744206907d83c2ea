#pragma once
// Clip export: the editor's plan of a clip rendered into a file the user
// chose, in HD from the preview or, when asked and possible, from the Full HD
// source. One export runs at a time, never beside another long task: the
// export flag first, then the run slot "export:<clip id>".
//
//   export_clip    "clipId", "outputPath", "plan", "quality"?  -> null, then "export://progress"
//   cancel_export  "clipId"                                     -> null
//
// export_clip checks the plan and the paths, gathers what the render needs
// and starts the export thread: "preparing", optionally "fetching" (the Full
// HD source), "rendering", then one final event "completed", "failed" or
// "cancelled" (none while the application shuts down). Each render attempt
// writes a temporary file of its own, created new beside the output
// (config::user_path::new_file_beside, recorded so that a start after a
// crash removes it) and written by ffmpeg through its descriptor, renamed
// over the output only when the render succeeded and its name still holds
// it (config::user_path::publish: what the place does meanwhile fails the
// export as the user's, naming the output); nothing else beside the output
// is touched. Its documents go to
// "cache/export/<clip id>", removed at the end (and at start-up, after a
// crash).
//
// The media work the export shares with the job's render stage (probes,
// b-roll, song levels, the Full HD master, the render itself) comes through
// `Services`, so tests can stand in for the slow or external parts.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/artifacts.h"
#include "config/ids.h"
#include "config/user_path.h"
#include "db/db.h"
#include "domain/clip.h"
#include "domain/render_plan.h"
#include "error/error.h"
#include "events/app_handle.h"
#include "events/pipeline.h"
#include "pipeline/plan/resolved_broll.h"
#include "pipeline/render/run.h"

namespace vorlane::router {
class Router;
struct AppState;
}  // namespace vorlane::router

namespace vorlane::commands::export_ {

namespace fs = std::filesystem;
using events::pipeline::ProgressFn;
using vorlane::pipeline::render::run::Inputs;
using vorlane::pipeline::render::run::NewFile;

// Width, height and frame rate of a video file; zero sides when it cannot be
// read.
struct VideoDims {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 30;
};

// The Full HD source the render reads its picture from, with the size of a
// render that keeps its frame.
struct FullHd {
    vorlane::pipeline::render::run::MasterInput input;
    std::uint32_t unframed_w = 0;
    std::uint32_t unframed_h = 0;
};

// The media work of an export.
struct Services {
    std::function<VideoDims(const fs::path& video)> probe_dims;
    // A b-roll asset as the render stage resolves it; none skips it.
    std::function<std::optional<vorlane::pipeline::plan::ResolvedBroll>(db::Db&, std::string_view asset_id)> resolve_broll;
    // Mean level in dB of a file's sound.
    std::function<std::optional<double>(const fs::path& file)> song_mean_db;
    // A song's length in milliseconds, which its offsets wrap around; none
    // when it cannot be read (the offsets are then taken as they are).
    std::function<std::optional<std::int64_t>(const fs::path& song)> song_length_ms;
    // The speech level of the video's source ranges.
    std::function<std::optional<double>(std::string_view video_id, std::span<const domain::TimeRange> ranges)>
        speech_db_for;
    // The Full HD source of the video for the job's range (seconds); none
    // renders HD. May download, reporting fractions.
    std::function<Result<std::optional<FullHd>>(db::Db&, std::string_view video_id, const fs::path& preview,
                                                const fs::path& masters_dir, std::array<double, 2> range,
                                                const ProgressFn& progress)>
        full_hd;
    // The render into files made by the given maker, one per attempt; the
    // finished one, which the export publishes over the output.
    std::function<Result<config::artifacts::TempFile>(const domain::plan::RenderPlan&, const Inputs&,
                                                      const NewFile& new_file,
                                                      const fs::path& work_dir, const ProgressFn& progress)>
        render;
};

// What this build uses.
Services default_services();

// "full_hd" exactly asks for Full HD; anything else, or nothing, is HD.
bool wants_full_hd(const std::optional<std::string>& quality);

// Segments present, each with a duration and 1 to 6 windows; the first
// failing segment decides: "error.export.noSegments",
// "error.export.zeroDuration", "error.export.noWindows" (invalid input).
Result<void> check_plan(const domain::plan::RenderPlan& plan);

// The places an export writes and reads that the page names: the output
// follows the rule for written paths (config/user_path.h); every watermark
// is an absolute path (an I/O error of kind invalid input otherwise) naming
// a regular file when anything is there (user_path::read:
// "error.path.notRegular" otherwise). The output's checked place, whose
// folder the export writes into.
Result<config::user_path::Destination> check_paths(const fs::path& output, const domain::plan::RenderPlan& plan);

// Emits a progress event only when the whole percentage (trunc(fraction x
// 100)) differs from the last one emitted.
class PercentThrottle {
public:
    bool pass(double fraction);

private:
    std::optional<long long> last_;
};

struct ExportRequest {
    config::ids::ClipId clip_id;
    fs::path output;
    domain::plan::RenderPlan plan;
    bool full_hd = false;
};

// The command: guards, checks, preparation and the start of the thread.
// Errors in the order they are tested: "error.busy.export" (an export runs),
// "error.busy.anotherJob" (the run slot is held), the plan checks, the path
// checks, the clip's store error, the preview's resolution, render errors
// "This video's preview file is missing — run Get Clips on it again first."
// and "Couldn't read the preview video." (its size cannot be probed). Every
// error after the busy checks frees the flag and the slot again.
Result<void> export_clip(router::AppState& state, const Services& services, ExportRequest request);

// Asks the export of this clip to stop; does nothing unless it holds the run
// slot.
void cancel_export(std::string_view clip_id);

}  // namespace vorlane::commands::export_

namespace vorlane::commands {

// Registers export_clip and cancel_export (synchronous) with the services of
// this build.
void register_export_commands(router::Router& router, router::AppState& state);

// The same with other services (tests).
void register_export_commands(router::Router& router, router::AppState& state, export_::Services services);

}  // namespace vorlane::commands
