#pragma once
// The setup sequence that runs once, when the shell is ready and before the
// first command is served:
//   1. create the data directory with its parents;
//   2. fix the assets root (data dir + "assets") and the artifacts root
//      (data dir + "artifacts") for the run;
//   3. open "vorlane.db" and apply pending migrations;
//   4. choose the interface language: the setting "ui_locale", else the
//      system's preferred locale, else English;
//   5. pause every job left running (it can be resumed);
//   6. make the stored hardware calibration active when it was measured on
//      this machine and build;
//   7. register the shared state.
// Steps 1 and 3 end start-up when they fail; nothing after step 3 does.
// Diagnostics are single lines on `err` ("startup: …", "calibration: …").

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "router/state.h"
#include "base/result.h"
#include "db/db.h"
#include "i18n/msg.h"

namespace vorlane::app {

// Why start-up cannot go on: the text the process stops with.
struct SetupFailure {
    std::string message;
};

Expected<void, SetupFailure> setup(router::AppState& state, std::ostream& err);

// The system's preferred locale texts, most preferred first: each entry of
// LANGUAGE (a colon-separated list), then LC_ALL, LC_MESSAGES and LANG;
// empty values are left out.
std::vector<std::string> system_locale_candidates();

// The first candidate that names one of the interface languages.
std::optional<i18n::Locale> system_locale();

// Step 4: the stored "ui_locale" when it parses, else the system's locale,
// else English. A failed read is reported on `err` and treated as no value.
i18n::Locale choose_locale(db::Db& db, std::ostream& err);

// Step 6: activates the stored calibration when its schema version is the
// current one and its fingerprint is this machine's and build's, with one
// line per stage; reports a foreign or unreadable record; never fails.
void apply_stored_calibration(db::Db& db, std::ostream& err);

// The per-user data directory; stops the process with "failed to resolve
// app data dir" when it cannot be resolved.
std::filesystem::path app_data_dir();
// app_data_dir() joined with "assets".
std::filesystem::path assets_dir();

}  // namespace vorlane::app
