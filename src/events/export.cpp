/*
 * Turns clip export progress into a page event, dropped on failure.
 */
#include "events/export.h"

namespace vorlane::events::export_ {

void emit_export_progress(const AppHandle& app, const ExportProgress& payload) noexcept {
    send_record(app, kEvent, payload);
}

}  // namespace vorlane::events::export_
