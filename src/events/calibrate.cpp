/*
 * Sends calibration progress as JSON; any exception is swallowed inside send_record.
 */
#include "events/calibrate.h"

namespace vorlane::events::calibrate {

void emit_calibrate_progress(const AppHandle& app, const CalibrateProgress& payload) noexcept {
    send_record(app, kEvent, payload);
}

}  // namespace vorlane::events::calibrate
