/*
 * Fills the router with the page's command handlers by running each subsystem's registration
 * function in turn, handing the pool and the shared state to those that take them. After the
 * regular set come three handlers for end-to-end tests, installed only when their switch is on.
 * Those hold the state by reference and run long after registration has returned, so the state
 * must outlive the router's use of them.
 */
#include "app/command_table.h"

#include "router/command.h"
#include "app/desktop_commands.h"
#include "app/restart.h"
#include "app/shell_commands.h"
#include "app/test_seed.h"
#include "router/inject.h"
#include "app/version.h"
#include "commands/active_speaker.h"
#include "commands/assets.h"
#include "commands/calibrate.h"
#include "commands/download.h"
#include "commands/editor_analysis.h"
#include "commands/export.h"
#include "commands/faces.h"
#include "commands/filmstrip.h"
#include "commands/job_commands.h"
#include "commands/settings.h"
#include "commands/support.h"
#include "commands/update.h"
#include "commands/follow.h"
#include "commands/transcript.h"
#include "commands/library.h"
#include "commands/music.h"
#include "commands/peaks.h"
#include "commands/video.h"
#include "config/gpu.h"
#include "events/emit.h"
#include "store/job.h"

namespace vorlane::app {

namespace {

// End-to-end tests of the page need an event they can cause from outside:
// with VORLANE_TEST_COMMANDS on, "test_emit_event" {event, payload} sends
// one event to every listener. Never registered otherwise.
void register_test_commands(router::Router& router, router::AppState& state) {
    // Both arguments are read before anything is sent: when one fails, TRY leaves the handler with
    // its error and no event goes out.
    router::add_sync(router, "test_emit_event", [&state](const router::Args& a) -> router::Outcome {
        const std::string event = TRY(a.get<std::string>("event"));
        const nlohmann::json payload = TRY(a.raw("payload"));
        events::send(state.handle, event, json::ordered(payload));
        return nullptr;
    });
    // "test_seed_clip" {jobId, preview, peaksWav, transcript, segments, output, title}:
    // a created clip job finished with one rendered clip (see app/test_seed.h).
    router::add_sync(router, "test_seed_clip", [&state](const router::Args& a) -> router::Outcome {
        db::Db& db = *TRY(router::inject_db(state, a));
        // The initializers run from top to bottom, so with several bad arguments the first in this
        // order is the one reported. Those read with opt may be left out, while jobId, preview and
        // segments are required. Reading jobId as a JobId and turning it back into text refuses a
        // malformed id before the database is touched.
        test_seed::SeedClip seed{
            .job_id = TRY(a.get<config::ids::JobId>("jobId")).str(),
            .preview = TRY(a.get<std::string>("preview")),
            .peaks_wav = TRY(a.opt<std::string>("peaksWav")),
            .transcript = TRY(a.opt<domain::transcript::Transcript>("transcript")),
            .segments = TRY(a.get<std::vector<domain::TimeRange>>("segments")),
            .output = TRY(a.opt<std::string>("output")),
            .title = TRY(a.opt<std::string>("title")),
        };
        return router::reply_with(test_seed::seed_clip(db, seed));
    });
    // "test_mark_running" {jobId, stage, progress}: the job recorded as running
    // at that stage with nothing behind it, as a page opened in the middle of
    // a long stage finds it before the stage reports again.
    router::add_sync(router, "test_mark_running", [&state](const router::Args& a) -> router::Outcome {
        // All arguments are read before the write, so a refused call leaves the job's record as it
        // was.
        db::Db& db = *TRY(router::inject_db(state, a));
        const config::ids::JobId job = TRY(a.get<config::ids::JobId>("jobId"));
        const std::string stage = TRY(a.get<std::string>("stage"));
        const double progress = TRY(a.get<double>("progress"));
        TRY(store::job::mark_running(db, job.str(), stage, progress));
        return nullptr;
    });
}

}  // namespace

void register_commands(router::Router& router, router::TaskPool& pool, router::AppState& state) {
    register_shell_commands(router, state);
    register_desktop_commands(router, pool);
    commands::register_video_commands(router, pool, state);
    // The same version() text goes to the job, support and update commands, so all three work from
    // one value.
    commands::register_job_commands(router, pool, state, version());
    commands::calibrate::register_calibrate_commands(router, state);
    commands::register_settings_commands(router, pool, state);
    commands::register_follow_commands(router, pool, state);
    commands::register_transcript_commands(router, pool, state);
    commands::register_library_commands(router, pool, state);
    commands::register_assets_commands(router, state);
    commands::register_peaks_commands(router);
    commands::register_faces_commands(router);
    commands::register_music_commands(router, pool, state);
    commands::register_active_speaker_commands(router);
    commands::register_editor_analysis_commands(router, state);
    commands::register_export_commands(router, state);
    commands::register_download_commands(router, pool, state);
    commands::register_filmstrip_commands(router, pool, state);
    commands::register_support_commands(router, pool, state, version());
    // Looked up once, at registration: the installer and its restart callback then work from the
    // same path, whatever an update later puts there. The callback captures its own copy because
    // it runs after this function has returned, when a reference to this local would dangle.
    const std::filesystem::path executable = own_executable();
    commands::register_update_commands(router, pool, state, version(),
                                       commands::update::Installer{.executable = executable,
                                                                   .restart = [executable] { restart(executable); }});
    // Read only here, so flipping the switch later neither adds nor removes the test commands.
    // While it is off their names are unknown to the router, and a call to one is answered like
    // any other unknown command.
    if (config::gpu::truthy("VORLANE_TEST_COMMANDS"))
        register_test_commands(router, state);
}

}  // namespace vorlane::app
