#pragma once
// What the emit functions share: handing a written payload to the
// application handle's sink.

#include <string_view>

#include <nlohmann/json.hpp>

#include "events/app_handle.h"
#include "json/record.h"

namespace vorlane::events {

// Writes the payload as compact JSON text and sends it under the event's
// name. Nothing is returned and nothing is thrown: a handle without a sink,
// or a sink that fails, drops the event and the caller goes on.
void send(const AppHandle& app, std::string_view event, const nlohmann::ordered_json& payload) noexcept;

template <class Payload>
void send_record(const AppHandle& app, std::string_view event, const Payload& payload) noexcept {
    if (!app.events) return;
    try {
        send(app, event, json::to_json(payload));
    } catch (...) {
        // Dropped like any other failure to send.
    }
}

}  // namespace vorlane::events
