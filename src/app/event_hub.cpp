/*
 * Keeps listeners in a map guarded by a mutex and calls them on the emitting thread, in order of
 * subscription, since ids only grow. An adapter turns the core's sink calls into hub emits; it
 * holds the hub by reference, so the hub must outlive it.
 */
#include "app/event_hub.h"

#include <vector>

namespace vorlane::app {

uint64_t EventHub::subscribe(Listener listener) {
    std::lock_guard lock(mutex_);
    const uint64_t id = next_id_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void EventHub::unsubscribe(uint64_t id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

void EventHub::emit(const std::string& event, const std::string& payload) {
    std::vector<Listener> targets;
    {
        std::lock_guard lock(mutex_);
        // Copied, so a listener erased meanwhile stays callable: one last call may still arrive
        // after unsubscribe has returned.
        for (const auto& [id, l] : listeners_) targets.push_back(l);
    }
    // Listeners run outside the lock so that one may unsubscribe itself.
    for (const auto& l : targets) {
        try {
            l(event, payload);
        } catch (...) {
            // A failed emit is ignored.
        }
    }
}

namespace {

class HubSink : public events::EventSink {
public:
    explicit HubSink(EventHub& hub) : hub_(hub) {}
    void emit(std::string_view event, std::string_view payload) override {
        hub_.emit(std::string(event), std::string(payload));
    }

private:
    EventHub& hub_;
};

}  // namespace

std::shared_ptr<events::EventSink> sink_of(EventHub& hub) { return std::make_shared<HubSink>(hub); }

}  // namespace vorlane::app
