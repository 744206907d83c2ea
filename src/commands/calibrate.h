#pragma once
// The hardware calibration's commands and the small functions that make,
// judge and describe a stored calibration record.
//
//   run_calibration     "force"  -> null   (the work runs on a thread of its own;
//                                           progress as "calibrate://progress")
//   calibration_status           -> CalibrationStatus
//
// A stored record is used only on the machine and build it was measured on
// (its fingerprint). A run that fails, is cancelled or never finishes keeps
// the parts of the last good measurement in the record it stores, so a good
// calibration stays in force until a new one succeeds.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "domain/calibration.h"
#include "error/error.h"
#include "error/stored.h"
#include "events/app_handle.h"
#include "json/record.h"
#include "pipeline/calibrate/run.h"

namespace vorlane::router {
class Router;
struct AppState;
struct CalibrationState;
}  // namespace vorlane::router

namespace vorlane::commands::calibrate {

using domain::calibration::Calibration;
using domain::calibration::CalibrationFailure;
using domain::calibration::CalibrationLimit;

// One measured stage as the page and the support diagnostics see it.
struct StageResult {
    std::string stage;    // "faces", "asd", "render", "detect" or "edit"
    std::string backend;  // "gpu"/"cpu", the encoder, or "llm"
    std::optional<std::uint64_t> workers;
    std::optional<CalibrationLimit> limit;
    bool operator==(const StageResult&) const = default;
};

struct CalibrationStatus {
    bool needed = true;
    std::optional<std::string> measured_at;
    std::vector<StageResult> stages;
    std::optional<StoredError> error;
};

// A new record for this machine and build, measured now, with no parts.
Calibration record(std::optional<CalibrationFailure> error, std::uint32_t attempts);

// Schema 3 and this machine's and build's fingerprint.
bool is_valid(const Calibration& cal);

std::vector<StageResult> describe(const Calibration& cal);
// "faces on gpu x2, asd on cpu, …", or "no stage could be measured".
std::string summarize(const Calibration& cal);

Result<CalibrationStatus> calibration_status(db::Db& db);

// Starts the calibration unless one runs (success, nothing started) or the
// run slot is held ("error.busy.anotherJob").
Result<void> run_calibration(const events::AppHandle& app, db::Db& db, const router::CalibrationState& state, bool force,
                             pipeline::calibrate::Measurers measurers = pipeline::calibrate::default_measurers(),
                             pipeline::calibrate::Budget budget = pipeline::calibrate::standard_budget());

void register_calibrate_commands(router::Router& router, router::AppState& state);

}  // namespace vorlane::commands::calibrate

namespace vorlane::json {

template <>
struct Record<commands::calibrate::StageResult> {
    using T = commands::calibrate::StageResult;
    static constexpr std::string_view name = "StageResult";
    static constexpr auto fields = std::make_tuple(field("stage", &T::stage), field("backend", &T::backend),
                                                   field("workers", &T::workers), field("limit", &T::limit));
};

template <>
struct Record<commands::calibrate::CalibrationStatus> {
    using T = commands::calibrate::CalibrationStatus;
    static constexpr std::string_view name = "CalibrationStatus";
    static constexpr auto fields = std::make_tuple(field("needed", &T::needed), field("measured_at", &T::measured_at),
                                                   field("stages", &T::stages), field("error", &T::error));
};

}  // namespace vorlane::json
