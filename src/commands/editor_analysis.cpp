/*
 * Runs the editor's analyses on a thread of their own and reports progress as events. The command
 * handler unpacks the arguments and calls run_editor_analysis, which resolves the proxy, turns the
 * segments into ranges and hands back the work for the thread. That work is walk, which takes the
 * stages in list order and stops at the first that fails. Progress inside a stage comes through a
 * stage_sink callback, and those events and walk's own go out through send.
 */
#include "commands/editor_analysis.h"

#include "router/command.h"
#include "router/inject.h"
#include "router/thread_start.h"
#include "commands/pipeline.h"
#include "config/artifacts.h"
#include "config/ids.h"
#include "config/process.h"
#include "domain/peaks.h"
#include "events/editor.h"
#include "pipeline/active_speaker/stage.h"
#include "pipeline/chunking/chunking.h"
#include "pipeline/faces/stage.h"
#include "pipeline/shots/stage.h"

namespace vorlane::commands {

void register_editor_analysis_commands(router::Router& router, router::AppState& state) {
    using router::Args;
    using router::Outcome;
    // Keeps a reference to state, so the application state must outlive the registered command.
    router::add_sync(router, "run_editor_analysis", [&state](const Args& a) -> Outcome {
        db::Db& db = *TRY(router::inject_db(state, a));
        const config::ids::VideoId video_id = TRY(a.get<config::ids::VideoId>("videoId"));
        const auto segments = TRY(a.get<std::vector<domain::TimeRange>>("segments"));
        return router::reply_with(editor_analysis::run_editor_analysis(state.handle, db, state.data_dir,
                                                                    state.editor_analysis, video_id, segments,
                                                                    editor_analysis::default_stages()));
    });
}

}  // namespace vorlane::commands

namespace vorlane::commands::editor_analysis {

namespace {

using events::editor::EditorAnalysisProgress;

// Copies the views into an event that owns its text, so callers may pass strings that end right
// after the call.
void send(const events::AppHandle& app, std::string_view video_id, std::string_view stage, double fraction,
          std::string_view status, std::optional<Shown> error = std::nullopt) {
    events::editor::emit_editor_analysis_progress(
        app, EditorAnalysisProgress{std::string(video_id), std::string(stage), fraction, std::string(status),
                                    std::move(error)});
}

// The analysis thread's walk; the guards are released in the order the page
// relies on: the slot before the final event, the flag after it.
void walk(const events::AppHandle& app, const std::string& video_id, const fs::path& proxy, const fs::path& wav,
          const std::vector<domain::TimeRange>& ranges, const std::vector<Stage>& stages, router::ThreadGuards& guards) {
    // Kept until after the loop because the failure event may go out only once the slot is free.
    std::optional<std::pair<std::string, Error>> failed;
    for (const Stage& stage : stages) {
        send(app, video_id, stage.name, 0.0, "running");
        // Only an error ends the walk; the bool inside a successful result is not looked at.
        auto done = stage.run(video_id, proxy, wav, ranges, stage_sink(app, video_id, stage.name));
        if (!done) {
            failed.emplace(stage.name, std::move(done).error());
            break;
        }
    }
    guards.release_slot();
    // The completed event carries the name "active_speaker" whatever stages the list held, so a
    // custom list ends with the same event.
    if (!failed)
        send(app, video_id, "active_speaker", 1.0, "completed");
    else if (!config::process::GUARD().shutting_down())
        send(app, video_id, failed->first, 0.0, "failed", failed->second.to_shown());
    // Cleared even when shutdown kept the failure event back; otherwise the flag would stay set
    // after the walk.
    guards.clear_flag();
}

}  // namespace

std::vector<Stage> default_stages() {
    // The position in this list is the running order. Shots and faces take no speech WAV, so their
    // lambdas leave that parameter unnamed.
    return {
        {"shots",
         [](std::string_view video_id, const fs::path& proxy, const fs::path&,
            const std::vector<domain::TimeRange>& ranges, const ProgressFn& progress) {
             return vorlane::pipeline::shots::ensure_coverage(video_id, proxy, ranges, progress);
         }},
        {"faces",
         [](std::string_view video_id, const fs::path& proxy, const fs::path&,
            const std::vector<domain::TimeRange>& ranges, const ProgressFn& progress) {
             return vorlane::pipeline::faces::ensure_coverage(video_id, proxy, ranges, progress);
         }},
        {"active_speaker",
         [](std::string_view video_id, const fs::path& proxy, const fs::path& wav,
            const std::vector<domain::TimeRange>& ranges, const ProgressFn& progress) {
             return vorlane::pipeline::active_speaker::ensure_coverage(video_id, proxy, wav, ranges, progress);
         }},
    };
}

ProgressFn stage_sink(const events::AppHandle& app, std::string video_id, std::string stage) {
    struct Last {
        std::mutex mutex;
        std::optional<std::uint64_t> percent;
    };
    // Shared, so that copies of the callback throttle together instead of each keeping its own
    // last percent.
    auto last = std::make_shared<Last>();
    return [app, video_id = std::move(video_id), stage = std::move(stage), last](double fraction) {
        const double scaled = fraction * 100.0;
        // Converting a negative double to an unsigned type is undefined, so negative values, and
        // NaN, which fails the comparison, become 0. A fraction of 0.427 gives 42.
        const std::uint64_t percent = scaled > 0.0 ? static_cast<std::uint64_t>(scaled) : 0;
        {
            std::lock_guard lock(last->mutex);
            // An empty optional equals no number, so the first call passes even at 0 percent.
            if (last->percent == percent) return;
            last->percent = percent;
        }
        // Sent after the lock is released, with the exact fraction; the percent only decides
        // whether to send.
        send(app, video_id, stage, fraction, "running");
    };
}

Result<void> run_editor_analysis(const events::AppHandle& app, db::Db& db, const fs::path& data_dir,
                                 const router::EditorAnalysisState& state, std::string_view video_id,
                                 const std::vector<domain::TimeRange>& segments, std::vector<Stage> stages) {
    // The id becomes part of file paths: only a UUID goes further.
    const config::ids::VideoId video = TRY(config::ids::VideoId::parse(video_id));
    return router::start_guarded(
        router::rules::run_editor_analysis(state, video_id),
        [&](router::ThreadGuards& guards) -> Result<std::optional<router::ThreadWork>> {
            const pipeline::RunDirs dirs = pipeline::RunDirs::under(data_dir);
            const fs::path proxy = TRY(pipeline::resolve_proxy(db, video_id, dirs.proxies));
            const auto peaks =
                TRY(config::artifacts::read_json<domain::peaks::PeaksSummary>(video, config::artifacts::ArtifactKind::Peaks));
            // Without a peaks summary the duration is 0, and decode_ranges gets it like that; a
            // read error has already returned above.
            const std::int64_t duration = peaks ? peaks->duration_ms : 0;
            // Segments 5000-8000 and 10300-12000 widen to 4000-9000 and 9300-13000; the gap of 300
            // ms is within 500, so they merge into 4000-13000 if the video is that long.
            std::vector<domain::TimeRange> ranges = ::vorlane::pipeline::chunking::decode_ranges(segments, 1000, 500, duration);
            if (ranges.empty()) {
                // No thread will run walk, so both guards are released here and the page still
                // gets its final event.
                guards.release_slot();
                guards.clear_flag();
                send(app, video_id, "active_speaker", 1.0, "completed");
                return std::optional<router::ThreadWork>();
            }
            // The work owns copies or moved values, since the arguments may be gone when the
            // thread runs. The WAV path is only built here, not checked. Moving stages out means
            // this setup can run only once.
            return std::optional<router::ThreadWork>(
                [app, id = std::string(video_id), proxy, wav = dirs.audio / (std::string(video_id) + ".audio.wav"),
                 ranges = std::move(ranges), stages = std::move(stages)](router::ThreadGuards& g) {
                    walk(app, id, proxy, wav, ranges, stages, g);
                });
        });
}

}  // namespace vorlane::commands::editor_analysis
