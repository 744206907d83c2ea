#pragma once
// The application handle: how the core reaches the page and the desktop. The
// desktop shell (window or loopback bridge) supplies an event sink and a
// notifier; either may be missing (no page listening, no notification
// service), and then events and notifications simply go nowhere.
//
// The handle is cheap to copy and may be handed to any thread; the sink and
// the notifier must accept calls from several threads at once.

#include <memory>
#include <string_view>

namespace vorlane::events {

// Receives every event for the page: its name ("pipeline://progress") and its
// payload as compact JSON text (keys in the payload's declared order).
// Implementations send it to every listener and drop what fails to send.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, std::string_view payload) = 0;
};

// Shows one desktop notification with a title and a body, already rendered
// in the interface language. Must not block the caller for long and drops
// what fails.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void notify(std::string_view title, std::string_view body) = 0;
};

struct AppHandle {
    std::shared_ptr<EventSink> events;
    std::shared_ptr<Notifier> notifier;
};

}  // namespace vorlane::events
