/*
 * Reports the state of the on-demand assets and runs their download on a background thread. A
 * command gathers all inputs into one run value on the calling thread, including the set of
 * deleted built-ins, so the thread itself does not use the database. The shared running flag keeps
 * downloads from overlapping, and the thread clears it after its closing event.
 */
#include "commands/assets.h"

#include <algorithm>

#include "router/command.h"
#include "router/inject.h"
#include "router/thread_start.h"
#include "base/text.h"
#include "config/process.h"
#include "events/assets.h"
#include "store/library_override.h"

namespace vorlane::commands::assets {

namespace {

namespace client = clients::assets;

// A total of 0 counts as complete, which also avoids dividing by zero. 30 of 40 bytes gives 0.75,
// and 50 of 40 is capped at 1.0.
double fraction_of(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return 1.0;
    return std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
}

void run_download(const DownloadRun& run) {
    auto done = client::download_all(run.root, run.required, *run.urls, run.hidden, run.app, run.stop, run.options);
    // Read again after the download, whether it succeeded or failed, so that the closing event
    // carries the figures as they stand now.
    const client::AssetsStatus now = client::status(run.root, run.required, run.hidden);
    if (done) {
        events::assets::emit_assets_progress(run.app, {.status = "completed",
                                                       .current_file = "",
                                                       .file_index = now.total_count,
                                                       .total_files = now.total_count,
                                                       .downloaded_bytes = now.present_bytes,
                                                       .total_bytes = now.total_bytes,
                                                       .fraction = 1.0,
                                                       .error = std::nullopt});
        return;
    }
    // A failure after a requested stop is not reported. The stop check may be unset, hence the
    // first test.
    if (run.stop && run.stop()) return;
    // The counts are unsigned, so the comparison keeps the subtraction from wrapping. With 10
    // files and 3 pending, 7 are finished.
    const std::uint64_t finished = now.total_count > now.pending_count ? now.total_count - now.pending_count : 0;
    events::assets::emit_assets_progress(run.app, {.status = "failed",
                                                   .current_file = "",
                                                   .file_index = finished,
                                                   .total_files = now.total_count,
                                                   .downloaded_bytes = now.present_bytes,
                                                   .total_bytes = now.total_bytes,
                                                   .fraction = fraction_of(now.present_bytes, now.total_bytes),
                                                   .error = done.error().to_shown(),
                                                   .place_files = client::needs_placed_files(done.error())});
}

}  // namespace

// A read error is swallowed: the caller then goes on as if no built-in had been deleted.
client::HiddenSet deleted_defaults(db::Db& db) {
    auto paths = store::library_override::hidden_paths(db);
    if (!paths) return {};
    return client::HiddenSet(paths->begin(), paths->end());
}

// The hidden set is a snapshot: a built-in deleted after this call is not in the set the run
// carries.
DownloadRun default_run(db::Db& db, const events::AppHandle& app) {
    const auto& required = config::assets::required_assets();
    return DownloadRun{.root = config::assets::root(),
                       .required = {required.begin(), required.end()},
                       .urls = std::make_shared<client::DirectUrls>(client::base_url()),
                       .hidden = deleted_defaults(db),
                       .app = app,
                       .stop = [] { return config::process::GUARD().shutting_down(); },
                       .options = {}};
}

Result<void> start_download(const router::SharedFlag& running, DownloadRun run) {
    const router::StartRules rules{.flag = running, .while_running = router::WhileRunning::AnswerNull};
    return router::start_guarded(rules, [&](router::ThreadGuards&) -> Result<std::optional<router::ThreadWork>> {
        // The thread outlives this call, so its work owns the run by move and borrows nothing from
        // the caller's stack.
        return std::optional<router::ThreadWork>(router::ThreadWork([run = std::move(run)](router::ThreadGuards& guards) {
            run_download(run);
            // Cleared only after run_download has returned, so a new run cannot start while this
            // one is still writing files or sending its last event.
            guards.clear_flag();
        }));
    });
}

}  // namespace vorlane::commands::assets

namespace vorlane::commands {

// The handlers keep a reference to `state`, which therefore has to outlive the router's use of
// them.
void register_assets_commands(router::Router& router, router::AppState& state) {
    router::add_sync(router, "assets_status", [&state](const router::Args& a) -> router::Outcome {
        db::Db& db = *TRY(router::inject_db(state, a));
        namespace client = clients::assets;
        const std::filesystem::path root = config::assets::root();
        // Deleted built-ins are passed here just as they are to a download, so both work from the
        // same set of hidden paths.
        client::AssetsStatus status = client::status(root, config::assets::required_assets(), assets::deleted_defaults(db));
        status.root = text::lossy(root.native());
        status.source = std::string(client::source_name(client::source_of(client::base_url())));
        return router::reply_with(Result<client::AssetsStatus>(std::move(status)));
    });
    router::add_sync(router, "download_assets", [&state](const router::Args& a) -> router::Outcome {
        db::Db& db = *TRY(router::inject_db(state, a));
        // The run is built before the flag is looked at, so the database is read even when a
        // download is already under way and this one is dropped.
        return router::reply_with(assets::start_download(state.assets.running, assets::default_run(db, state.handle)));
    });
}

}  // namespace vorlane::commands
