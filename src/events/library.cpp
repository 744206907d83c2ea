/*
 * Forwards library import progress to send_record under the payload's own event name.
 */
#include "events/library.h"

namespace vorlane::events::library {

void emit_library_import(const AppHandle& app, const LibraryImportProgress& payload) noexcept {
    send_record(app, kEvent, payload);
}

}  // namespace vorlane::events::library
