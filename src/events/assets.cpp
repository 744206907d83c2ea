/*
 * Sends asset download progress through send_record, which drops it without a sink.
 */
#include "events/assets.h"

namespace vorlane::events::assets {

void emit_assets_progress(const AppHandle& app, const AssetsProgress& payload) noexcept {
    send_record(app, kEvent, payload);
}

}  // namespace vorlane::events::assets
