#pragma once
// Sending events to the page. Every event payload is a json::Record that
// names its event, so the name cannot be paired with the wrong payload:
//
//   struct ExportProgress {
//       static constexpr std::string_view kEvent = "export://progress";
//       ...
//   };
//   events::emit(app, ExportProgress{...});

#include <concepts>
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

// A payload type that carries the name of its event.
template <class Payload>
concept Event = requires {
    { Payload::kEvent } -> std::convertible_to<std::string_view>;
};

// Sends the payload under its event's name; like send, never fails.
template <Event Payload>
void emit(const AppHandle& app, const Payload& payload) noexcept {
    send_record(app, Payload::kEvent, payload);
}

}  // namespace vorlane::events
