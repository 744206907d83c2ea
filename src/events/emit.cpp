#include "events/emit.h"

namespace vorlane::events {

void send(const AppHandle& app, std::string_view event, const nlohmann::ordered_json& payload) noexcept {
    if (!app.events) return;
    try {
        app.events->emit(event, json::dump(payload));
    } catch (...) {
        // A failure to send is dropped: nothing is returned, logged or retried.
    }
}

}  // namespace vorlane::events
