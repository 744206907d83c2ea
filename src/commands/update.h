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
// The package's minisign signature is checked against the update public key
// before anything is written: the setting "update_public_key" when it is not
// blank, else the key built into the program (VORLANE_UPDATE_PUBLIC_KEY at
// build time). Without a key that parses, every install fails at the
// signature step; there is no unsigned path.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/state.h"
#include "clients/update/updater.h"
#include "db/db.h"
#include "domain/update.h"
#include "error/error.h"
#include "events/app_handle.h"

namespace vorlane::app {
class Router;
class TaskPool;
}  // namespace vorlane::app

namespace vorlane::commands::update {

namespace fs = std::filesystem;

// The key built into the program (VORLANE_UPDATE_PUBLIC_KEY at build time);
// empty when the build has none.
std::string_view built_in_public_key();
inline constexpr std::string_view kPublicKeySetting = "update_public_key";
inline constexpr std::string_view kInstallHeader = "X-Vorlane-Install";

// How an installation ends: the executable it replaces and the restart that
// runs the new one in place of this process (the shell supplies both; tests
// pass a file of their own and an observer).
struct Installer {
    fs::path executable;
    std::function<void()> restart;
};

// The update public key in force.
std::string public_key(db::Db& db);

// Appends "[YYYY-MM-DD HH:MM:SS] message" to update.log in the data
// directory (deleted first once it passed 64 KiB). Never fails; an empty
// data directory does nothing.
void trace(const fs::path& data_dir, std::string_view message);

// The endpoint template: "{base}/updates/{{target}}/{{arch}}/{{current_version}}?lang={code}".
std::string endpoint_template(std::string_view lang);

domain::UpdateInfo info(const clients::update::Release& release, std::string_view current_version);

// The failure of an update step: the text becomes the detail.
Error classify(std::string text, UpdateStep step);

Result<std::optional<domain::UpdateInfo>> check_for_update(db::Db& db, app::AppState& state,
                                                           std::string_view current_version);

// Downloads with progress events and trace lines, checks the signature,
// replaces the executable. Does not restart.
Result<void> download_and_install(const events::AppHandle& app, const fs::path& data_dir,
                                  const clients::update::Release& release, std::string_view install_id,
                                  std::string_view public_key, const fs::path& executable);

// Starts the install thread for the pending update.
Result<void> install_update(db::Db& db, app::AppState& state, const Installer& installer);

void note_update(const fs::path& data_dir, std::string_view note);

}  // namespace vorlane::commands::update

namespace vorlane::commands {

void register_update_commands(app::Router& router, app::TaskPool& pool, app::AppState& state,
                              std::string_view version, update::Installer installer);

}  // namespace vorlane::commands
