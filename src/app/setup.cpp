#include "app/setup.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <string_view>

#include "app/panic.h"
#include "config/artifacts.h"
#include "config/assets.h"
#include "config/calibration.h"
#include "config/children.h"
#include "config/data_dir.h"
#include "config/storage.h"
#include "domain/calibration.h"
#include "pipeline/source_prep/source_prep.h"
#include "store/app_setting.h"
#include "store/job.h"

namespace vorlane::app {

namespace fs = std::filesystem;

fs::path app_data_dir() {
    auto dir = config::data_dir();
    if (!dir) panic("failed to resolve app data dir: " + dir.error().technical_text());
    return *dir;
}

fs::path assets_dir() { return app_data_dir() / "assets"; }

std::vector<std::string> system_locale_candidates() {
    std::vector<std::string> out;
    auto env = [](const char* name) -> std::string_view {
        const char* value = std::getenv(name);
        return value ? std::string_view(value) : std::string_view();
    };
    std::string_view language = env("LANGUAGE");
    while (!language.empty()) {
        const size_t colon = language.find(':');
        const std::string_view entry = language.substr(0, colon);
        if (!entry.empty()) out.emplace_back(entry);
        if (colon == std::string_view::npos) break;
        language.remove_prefix(colon + 1);
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string_view value = env(name);
        if (!value.empty()) out.emplace_back(value);
    }
    return out;
}

std::optional<i18n::Locale> system_locale() {
    for (const std::string& candidate : system_locale_candidates())
        if (auto locale = i18n::parse_locale(candidate)) return locale;
    return std::nullopt;
}

i18n::Locale choose_locale(db::Db& db, std::ostream& err) {
    auto stored = store::app_setting::get(db, store::app_setting::kUiLocale);
    if (!stored) {
        err << "startup: failed to read the interface language: " << stored.error().technical_text() << "\n";
    } else if (*stored) {
        if (auto locale = i18n::parse_locale(**stored)) return *locale;
    }
    return system_locale().value_or(i18n::Locale::En);
}

namespace {

std::string workers_text(std::optional<std::uint64_t> workers) {
    return workers ? std::to_string(*workers) : std::string("auto");
}

void print_restored(std::ostream& err, std::string_view stage, std::string_view backend,
                    std::optional<std::uint64_t> workers) {
    err << "calibration: restored — " << stage << " on " << backend << " (" << workers_text(workers)
        << " workers)\n";
}

std::string_view provider_name(domain::calibration::Provider p) {
    return p == domain::calibration::Provider::Gpu ? "gpu" : "cpu";
}

}  // namespace

void apply_stored_calibration(db::Db& db, std::ostream& err) {
    auto stored = store::app_setting::calibration(db);
    if (!stored) {
        err << "calibration: could not read the stored record: " << stored.error().technical_text() << "\n";
        return;
    }
    if (!*stored) return;
    domain::calibration::Calibration& cal = **stored;
    if (cal.schema_version != domain::calibration::kSchemaVersion ||
        cal.fingerprint != config::calibration::fingerprint()) {
        err << "calibration: stored record is for a different machine or build — ignoring\n";
        return;
    }
    if (cal.faces) print_restored(err, "faces", provider_name(cal.faces->provider), cal.faces->workers);
    if (cal.asd) print_restored(err, "asd", provider_name(cal.asd->provider), cal.asd->workers);
    if (cal.render) print_restored(err, "render", cal.render->encoder, cal.render->workers);
    if (cal.detect) print_restored(err, "detect", "llm", cal.detect->slots);
    if (cal.edit) print_restored(err, "edit", "llm", cal.edit->slots);
    config::calibration::set(std::move(cal));
}

Expected<void, SetupFailure> setup(router::AppState& state, std::ostream& err) {
    // 1. The data directory and its parents.
    auto resolved = config::data_dir();
    if (!resolved) return unexpected(SetupFailure{"failed to resolve app data dir: " + resolved.error().technical_text()});
    const fs::path data_dir = *resolved;
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) return unexpected(SetupFailure{Error::io(ec, data_dir.string()).technical_text()});

    // 2. The roots, fixed for the run (an earlier value stays).
    config::assets::set_root(data_dir / "assets");
    config::artifacts::set_root(data_dir / "artifacts");

    // 3. The database with its migrations.
    auto opened = db::Db::open(data_dir / "vorlane.db");
    if (!opened) return unexpected(SetupFailure{"failed to open database: " + opened.error().technical_text()});
    auto db = std::make_unique<db::Db>(std::move(*opened));

    // 4. The interface language.
    i18n::set_current_locale(choose_locale(*db, err));

    // Steps 5 to 6 take what an ended instance left for their own: the
    // executable holds the data folder (app/instance_lock.h) before it gets
    // here, so no other instance runs on it and nothing of a running one's
    // is marked, ended or removed.
    //
    // 5. Children that an instance which ended without ending them (a crash,
    // a kill) left running: ended before any job can resume, so that none
    // of them still writes where the resumed job will. From here on every
    // child leaves a record in the same folder while it runs.
    const fs::path children_dir = data_dir / "children";
    if (const auto ended = config::children::end_leftovers(children_dir); !ended.empty())
        err << "startup: ended " << ended.size() << " child process(es) left by an earlier run\n";
    config::children::set_root(children_dir);

    // 5b. What an ended instance was still writing: the temporary files it
    // recorded beside the user's chosen paths (records of a running instance
    // stay, held locked by it) and the work folders of its exports. From
    // here on every such file is recorded in the same folder.
    const fs::path writes_dir = data_dir / "writes";
    if (const std::size_t removed = config::artifacts::remove_unfinished(writes_dir); removed > 0)
        err << "startup: removed " << removed << " unfinished file(s) left by an earlier run\n";
    config::artifacts::set_records_root(writes_dir);
    const fs::path exports_dir = config::storage::EXPORT_TMP.path(data_dir);
    for (fs::directory_iterator it(exports_dir, ec), end; !ec && it != end; it.increment(ec))
        config::storage::remove_dir_under(exports_dir, it->path());
    ec.clear();
    // And what its link downloads left: yt-dlp's partial files in the
    // proxies and masters folders (only the names of our downloads).
    std::size_t partial = 0;
    for (const config::storage::Bucket& bucket : {config::storage::PROXIES, config::storage::MASTERS})
        partial += pipeline::source_prep::remove_partial_downloads(bucket.path(data_dir));
    if (partial > 0) err << "startup: removed " << partial << " partial download file(s) left by an earlier run\n";

    // 6. Jobs that were running when the application last stopped.
    if (auto paused = store::job::mark_interrupted(*db); !paused) {
        err << "startup: failed to reconcile interrupted jobs: " << paused.error().technical_text() << "\n";
    } else if (*paused > 0) {
        err << "startup: flagged " << *paused << " interrupted job(s) for resume\n";
    }

    // 7. The stored hardware calibration.
    apply_stored_calibration(*db, err);

    // 8. The shared state; an object registered earlier stays.
    if (state.data_dir.empty()) state.data_dir = data_dir;
    if (!state.db) state.db = std::move(db);
    state.media.set_root(state.data_dir);
    err.flush();
    return {};
}

}  // namespace vorlane::app
