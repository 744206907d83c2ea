#pragma once
// The on-demand assets as the page sees them: how much is on disk, and one
// download at a time on a thread of its own, reporting "assets://progress".
//
//   assets_status    -  -> AssetsStatus, with the assets root and the
//                          source of a download (none, folder, host)
//   download_assets  -  -> null at once; a call while one runs changes nothing

#include <filesystem>
#include <memory>
#include <vector>

#include "router/state.h"
#include "clients/assets/assets.h"
#include "db/db.h"
#include "error/error.h"

namespace vorlane::router {
class Router;
}

namespace vorlane::commands::assets {

namespace fs = std::filesystem;

// The catalogue paths of the built-ins the user deleted; empty when they
// cannot be read.
clients::assets::HiddenSet deleted_defaults(db::Db& db);

// Everything one download run needs, gathered on the calling thread.
struct DownloadRun {
    fs::path root;
    std::vector<config::assets::RequiredAsset> required;
    std::shared_ptr<const clients::assets::UrlSource> urls;
    clients::assets::HiddenSet hidden;
    events::AppHandle app;
    clients::assets::download::StopCheck stop;
    clients::assets::download::Options options;
};

// The run of the command: the assets root, the manifest's files, the base
// address of VORLANE_ASSET_BASE_URL or the built-in host, stopping when the
// application shuts down.
DownloadRun default_run(db::Db& db, const events::AppHandle& app);

// Starts the run on its own thread unless one is running (then nothing
// happens). The thread fetches what is missing, sends one closing event
// ("completed", or "failed" with the shown error unless the application is
// shutting down) and clears the flag last.
Result<void> start_download(const router::SharedFlag& running, DownloadRun run);

}  // namespace vorlane::commands::assets

namespace vorlane::commands {

void register_assets_commands(router::Router& router, router::AppState& state);

}  // namespace vorlane::commands
