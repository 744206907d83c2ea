/*
 * Hands the progress payload to send_record under the event name kEvent.
 */
#include "events/update.h"

namespace vorlane::events::update {

void emit_update_progress(const AppHandle& app, const UpdateProgress& payload) noexcept {
    send_record(app, kEvent, payload);
}

}  // namespace vorlane::events::update
