/*
 * Measures how much parallel work each stage of this device can take, and keeps the result as one
 * stored record. A run first writes an "interrupted" record that carries over the last good parts,
 * then measures on its own thread and replaces that record with the result or the failure.
 * Quitting instead restores what was there before. Records count only while schema version and
 * fingerprint match, and the attempt counter in them decides whether the page is told that
 * calibration is still needed.
 */
#include "commands/calibrate.h"

#include <cstdio>
#include <utility>

#include "router/command.h"
#include "router/inject.h"
#include "router/router.h"
#include "router/state.h"
#include "router/thread_start.h"
#include "config/calibration.h"
#include "config/process.h"
#include "config/should_stop.h"
#include "events/calibrate.h"
#include "i18n/msg.h"
#include "store/app_setting.h"

namespace vorlane::commands::calibrate {

namespace {

namespace cal = domain::calibration;
namespace run_ns = ::vorlane::pipeline::calibrate;

constexpr const char* kInterruptedKey = "error.calibration.interrupted";

std::string provider_name(cal::Provider p) { return p == cal::Provider::Gpu ? "gpu" : "cpu"; }

// No ceiling means no limit entry at all, rather than a limit of 0. `kind` names what set the
// ceiling.
std::optional<CalibrationLimit> limit(const char* kind, std::optional<std::uint64_t> ceiling) {
    if (!ceiling) return std::nullopt;
    return CalibrationLimit{kind, *ceiling};
}

// One measured part is enough for a record to be worth carrying over or restoring.
bool has_parts(const Calibration& c) { return c.faces || c.asd || c.render || c.detect || c.edit; }

// A record for this attempt that keeps the parts, samples and time of the
// last good measurement in `previous` (when it has any), so that what is in
// force survives an attempt that fails or never ends.
Calibration carrying(const std::optional<Calibration>& previous, std::optional<CalibrationFailure> error,
                     std::uint32_t attempts) {
    // record() stamps the current time. It is replaced below when parts are carried over, so the
    // time shown belongs to the measurement and not to the later attempt; without parts the
    // attempt's own time stays.
    Calibration out = record(std::move(error), attempts);
    if (previous && has_parts(*previous)) {
        out.measured_at = previous->measured_at;
        out.faces = previous->faces;
        out.asd = previous->asd;
        out.render = previous->render;
        out.detect = previous->detect;
        out.edit = previous->edit;
        out.samples = previous->samples;
    }
    return out;
}

void emit(const events::AppHandle& app, std::string status, std::string phase, double fraction,
          std::optional<Shown> error = std::nullopt) {
    events::calibrate::emit_calibrate_progress(
        app, {std::move(status), std::move(phase), fraction, std::move(error)});
}

// The calibration thread: measures, stores and reports.
void calibrate_thread(const events::AppHandle& app, db::Db& db, std::optional<Calibration> previous,
                      std::uint32_t attempts, const run_ns::Measurers& measurers, run_ns::Budget budget) {
    // The sink borrows `app`, which is fine because it is used only during the run call below.
    const run_ns::ProgressSink sink = [&app](run_ns::Phase phase, double fraction) {
        emit(app, "running", std::string(run_ns::phase_text(phase)), fraction);
    };
    auto outcome = run_ns::run(budget, sink, [] { return config::should_stop(); }, measurers);
    if (outcome) {
        // Built from a fresh record, not from `previous`: a stage missing from this outcome is
        // left empty instead of keeping its older value.
        Calibration measured = record(std::nullopt, attempts);
        measured.faces = outcome->faces;
        measured.asd = outcome->asd;
        measured.render = outcome->render;
        measured.detect = outcome->detect;
        measured.edit = outcome->edit;
        measured.samples = std::move(outcome->samples);
        const std::string summary = summarize(measured);
        if (auto saved = store::app_setting::set_calibration(db, measured); !saved)
            std::fprintf(stderr, "calibration: could not save the result: %s\n",
                         saved.error().technical_text().c_str());
        // What is put in force is the record read back from the store, not `measured` itself.
        if (auto stored = store::app_setting::calibration(db); stored && *stored)
            config::calibration::set(std::move(**stored));
        std::fprintf(stderr, "calibration: measured — %s\n", summary.c_str());
        emit(app, "completed", "done", 1.0);
        return;
    }
    const Error& error = outcome.error();
    // Tests for shutdown alone, not for should_stop: a run stopped for another reason goes on
    // below and is recorded as a failed attempt.
    if (config::process::GUARD().shutting_down()) {
        // Quitting mid-run: the attempt leaves no trace, and a good record
        // from before is put back as it was.
        if (previous && has_parts(*previous)) {
            (void)store::app_setting::set_calibration(db, *previous);
        } else {
            (void)store::app_setting::remove(db, store::app_setting::kDeviceCalibration);
        }
        return;
    }
    const UserMessage user = error.for_user();
    std::fprintf(stderr, "calibration: failed, keeping the built-in defaults: %s\n", error.technical_text().c_str());
    // The message is stored in its language-neutral form and turned into text only for the event,
    // in the locale of that moment.
    const StoredError stored = StoredError::message(user);
    if (auto saved = store::app_setting::set_calibration(db, carrying(previous, stored, attempts)); !saved)
        std::fprintf(stderr, "calibration: could not record the failure: %s\n",
                     saved.error().technical_text().c_str());
    emit(app, "failed", "failed", 1.0, stored.shown(i18n::current_locale()));
}

}  // namespace

// The common start of every record written for an attempt. The parts stay empty, and the version
// and fingerprint are the ones is_valid compares against later.
Calibration record(std::optional<CalibrationFailure> error, std::uint32_t attempts) {
    Calibration out;
    out.schema_version = cal::kSchemaVersion;
    out.fingerprint = config::calibration::fingerprint();
    out.measured_at = cal::measured_at_now();
    out.error = std::move(error);
    out.attempts = attempts;
    return out;
}

// A record with another schema version or fingerprint is treated by the callers as if none were
// stored, so it is neither shown nor carried over.
bool is_valid(const Calibration& c) {
    return c.schema_version == cal::kSchemaVersion && c.fingerprint == config::calibration::fingerprint();
}

// Stages that were not measured get no row; the others keep this fixed order, which summarize
// relies on for its text. The model stages have no provider to name, so their backend is always
// "llm".
std::vector<StageResult> describe(const Calibration& c) {
    std::vector<StageResult> rows;
    if (c.faces) rows.push_back({"faces", provider_name(c.faces->provider), c.faces->workers, std::nullopt});
    if (c.asd) rows.push_back({"asd", provider_name(c.asd->provider), c.asd->workers, std::nullopt});
    if (c.render)
        rows.push_back({"render", c.render->encoder, c.render->workers, limit("encoder", c.render->ceiling)});
    if (c.detect) rows.push_back({"detect", "llm", c.detect->slots, limit("memory", c.detect->ceiling)});
    if (c.edit) rows.push_back({"edit", "llm", c.edit->slots, limit("memory", c.edit->ceiling)});
    return rows;
}

// Gives, for example, "faces on gpu x4, detect on llm x2". The count is left out for a row that
// has none.
std::string summarize(const Calibration& c) {
    const auto rows = describe(c);
    if (rows.empty()) return "no stage could be measured";
    std::string out;
    for (const StageResult& row : rows) {
        if (!out.empty()) out += ", ";
        out += row.stage + " on " + row.backend;
        if (row.workers) out += " x" + std::to_string(*row.workers);
    }
    return out;
}

// Only a failed read of the store is an error here; a missing or outdated record gives a default
// status.
Result<CalibrationStatus> calibration_status(db::Db& db) {
    auto stored = TRY(store::app_setting::calibration(db));
    if (!stored || !is_valid(*stored)) return CalibrationStatus{};
    CalibrationStatus status;
    // A first failure leaves attempts at 1, so calibration is still needed. A second unforced one
    // makes it 2, and the page is no longer asked to try again. A record without an error never
    // needs another run.
    status.needed = stored->error.has_value() && stored->attempts < 2;
    status.measured_at = stored->measured_at;
    status.stages = describe(*stored);
    if (stored->error) {
        if (const auto* failure = std::get_if<StoredError>(&*stored->error)) {
            status.error = *failure;
        } else {
            // The other kind of failure is the marker written before the work starts. It holds no
            // message of its own, so one is made here.
            status.error = StoredError::message(UserMessage{i18n::Msg(kInterruptedKey), false});
        }
    }
    return status;
}

// Returns once the thread has been set up, or with the error of starting it. The outcome of the
// measuring itself reaches the page through events and the stored record.
Result<void> run_calibration(const events::AppHandle& app, db::Db& db, const router::CalibrationState& state, bool force,
                             run_ns::Measurers measurers, run_ns::Budget budget) {
    return router::start_guarded(
        router::rules::run_calibration(state),
        [&](router::ThreadGuards&) -> Result<std::optional<router::ThreadWork>> {
            std::optional<Calibration> previous;
            // A record that cannot be read or is not valid leaves `previous` empty, so nothing is
            // carried over and the count starts again.
            if (auto stored = store::app_setting::calibration(db); stored && *stored && is_valid(**stored))
                previous = std::move(**stored);
            // With no usable record this is 1; after a stored attempt 1, an unforced run is 2.
            // Forcing resets the count to 1.
            const std::uint32_t attempts = (!force && previous) ? previous->attempts + 1 : 1;
            // Stored before the work starts: a run that never ends leaves
            // "interrupted" (with the last good parts) behind.
            if (auto saved = store::app_setting::set_calibration(
                    db, carrying(previous, cal::Interrupted{}, attempts));
                !saved)
                std::fprintf(stderr, "calibration: could not record the attempt: %s\n",
                             saved.error().technical_text().c_str());
            // The database is captured by reference and must outlive the thread; the rest is
            // copied or moved in.
            return router::ThreadWork([app, &db, previous = std::move(previous), attempts,
                                    measurers = std::move(measurers), budget](router::ThreadGuards& guards) {
                calibrate_thread(app, db, previous, attempts, measurers, budget);
                // Slot and flag are held until calibrate_thread has stored its record and sent its
                // closing event, so the next run does not start from a half-finished one.
                guards.release_slot();
                guards.clear_flag();
            });
        });
}

void register_calibrate_commands(router::Router& router, router::AppState& state) {
    router::add_sync(router, "run_calibration", [&state](const router::Args& a) -> router::Outcome {
        db::Db& db = *TRY(router::inject_db(state, a));
        // A missing "force" means an ordinary run, which counts on from the stored attempts.
        const bool force = TRY(a.opt<bool>("force")).value_or(false);
        return router::reply_with(run_calibration(state.handle, db, state.calibration, force));
    });
    router::add_sync(router, "calibration_status", [&state](const router::Args& a) -> router::Outcome {
        db::Db& db = *TRY(router::inject_db(state, a));
        return router::reply_with(calibration_status(db));
    });
}

}  // namespace vorlane::commands::calibrate
