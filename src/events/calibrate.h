#pragma once
// The "calibrate://progress" event: progress of the hardware calibration.

#include <cstdint>
#include <optional>
#include <string>

#include "error/message.h"
#include "events/app_handle.h"
#include "events/emit.h"
#include "json/record.h"

namespace vorlane::events::calibrate {

struct CalibrateProgress {
    static constexpr std::string_view kEvent = "calibrate://progress";

    std::string status;
    std::string phase;
    double fraction = 0.0;
    std::optional<Shown> error;
};

inline constexpr std::string_view kEvent = CalibrateProgress::kEvent;

}  // namespace vorlane::events::calibrate

namespace vorlane::json {

template <>
struct Record<events::calibrate::CalibrateProgress> {
    using T = events::calibrate::CalibrateProgress;
    static constexpr std::string_view name = "CalibrateProgress";
    static constexpr auto fields = std::make_tuple(
        field("status", &T::status),
        field("phase", &T::phase),
        field("fraction", &T::fraction),
        field("error", &T::error));
};

}  // namespace vorlane::json

namespace vorlane::events::calibrate {

// Sends the payload to every listener of the page; a failure to send is
// dropped and the caller goes on.
inline void emit_calibrate_progress(const AppHandle& app, const CalibrateProgress& payload) noexcept { emit(app, payload); }

}  // namespace vorlane::events::calibrate
