#pragma once
// Self-update: the check against the service API's update endpoint, the
// pending update kept between check and install, the install thread with its
// "update://progress" events, and the trace file "update.log".
//
//   check_for_update  -      -> UpdateInfo or null
//   install_update    -      -> null at once; download, signature check,
//                               replacement of the executable, restart
//   note_update       note   -> null (the page's own steps, into update.log)
//
// The package's minisign signature is checked against the key built into
// the program (VORLANE_UPDATE_PUBLIC_KEY at build time) before anything is
// written; nothing stored or read at run time can replace it. Without a key
// that parses, every install fails at the signature step; there is no
// unsigned path.
//
// The installation id goes in the "X-Vorlane-Install" header to the service
// API only: a package is fetched with it only from the service API's own
// server (same scheme, host and port), never from another host a release
// names.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "router/state.h"
#include "clients/update/updater.h"
#include "db/db.h"
#include "domain/update.h"
#include "error/error.h"
#include "events/app_handle.h"

namespace vorlane::router {
class Router;
class TaskPool;
}  // namespace vorlane::router

namespace vorlane::commands::update {

namespace fs = std::filesystem;

// The key built into the program (VORLANE_UPDATE_PUBLIC_KEY at build time);
// empty when the build has none.
std::string_view built_in_public_key();
inline constexpr std::string_view kInstallHeader = "X-Vorlane-Install";

// How an installation ends: the executable it replaces and the restart that
// runs the new one in place of this process (the shell supplies both; tests
// pass a file of their own and an observer). The key that verifies packages
// is the built-in one; the shell never sets it, tests pass a throwaway key
// of their own.
struct Installer {
    fs::path executable;
    std::function<void()> restart;
    std::string public_key = std::string(built_in_public_key());
};

// The headers of a request to `url`: the installation id only when `url` is
// on the service API's server `api_base`.
std::vector<std::string> request_headers(std::string_view url, std::string_view api_base,
                                         std::string_view install_id);

// Appends "[YYYY-MM-DD HH:MM:SS] message" to update.log in the data
// directory (deleted first once it passed 64 KiB). Never fails; an empty
// data directory does nothing.
void trace(const fs::path& data_dir, std::string_view message);

// The endpoint template: "{base}/updates/{{target}}/{{arch}}/{{current_version}}?lang={code}".
std::string endpoint_template(std::string_view lang);

domain::UpdateInfo info(const clients::update::Release& release, std::string_view current_version);

// The failure of an update step: the text becomes the detail.
Error classify(std::string text, UpdateStep step);

Result<std::optional<domain::UpdateInfo>> check_for_update(db::Db& db, router::AppState& state,
                                                           std::string_view current_version);

// Downloads with progress events and trace lines, checks the signature,
// replaces the executable. Does not restart.
Result<void> download_and_install(const events::AppHandle& app, const fs::path& data_dir,
                                  const clients::update::Release& release, std::string_view install_id,
                                  std::string_view public_key, const fs::path& executable);

// Starts the install thread for the pending update; without one (no check
// offered an update), invalid input "error.update.nothingPending".
Result<void> install_update(db::Db& db, router::AppState& state, const Installer& installer);

void note_update(const fs::path& data_dir, std::string_view note);

}  // namespace vorlane::commands::update

namespace vorlane::commands {

void register_update_commands(router::Router& router, router::TaskPool& pool, router::AppState& state,
                              std::string_view version, update::Installer installer);

}  // namespace vorlane::commands
