#include "events/emit.h"

namespace vorlane::events {

nlohmann::ordered_json shown_or_null(const std::optional<Shown>& error) {
    if (!error) return nullptr;
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["message"] = error->message;
    out["support"] = error->support;
    return out;
}

void send(const AppHandle& app, std::string_view event, const nlohmann::ordered_json& payload) noexcept {
    if (!app.events) return;
    try {
        app.events->emit(event, json::dump(payload));
    } catch (...) {
        // A failure to send is dropped: nothing is returned, logged or retried.
    }
}

}  // namespace vorlane::events
