#pragma once
// Fans the core's events out to whoever shows the page: the window, or every
// client of the loopback bridge's event stream. A subscriber that fails is
// skipped; an emit never fails.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <memory>

#include <nlohmann/json.hpp>

#include "events/app_handle.h"

namespace vorlane::app {

class EventHub {
public:
    // The payload arrives as compact JSON text, its keys in the order the
    // emitter wrote them.
    using Listener = std::function<void(const std::string& event, const std::string& payload)>;

    uint64_t subscribe(Listener listener);
    void unsubscribe(uint64_t id);
    void emit(const std::string& event, const std::string& payload);

private:
    std::mutex mutex_;
    uint64_t next_id_ = 1;
    std::map<uint64_t, Listener> listeners_;
};

// The core's event sink (events/app_handle.h) that hands every event to the
// hub, passing the payload text on as written.
std::shared_ptr<events::EventSink> sink_of(EventHub& hub);

}  // namespace vorlane::app
