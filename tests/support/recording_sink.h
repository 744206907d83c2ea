#pragma once
// Test doubles of the application handle: a sink that records every event, a
// notifier that records every notification, and ones that fail. Header-only,
// so test executables need no extra library for them.

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "events/app_handle.h"

namespace vorlane::test {

struct RecordedEvent {
    std::string name;
    std::string payload;  // the JSON text as sent

    nlohmann::json json() const { return nlohmann::json::parse(payload); }
};

class RecordingSink : public events::EventSink {
public:
    void emit(std::string_view event, std::string_view payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), std::string(payload)});
    }
    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The events of one name, in the order they came.
    std::vector<RecordedEvent> named(std::string_view event) const {
        std::lock_guard lock(mutex_);
        std::vector<RecordedEvent> out;
        for (const auto& e : events_)
            if (e.name == event) out.push_back(e);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
};

struct RecordedNotification {
    std::string title;
    std::string body;
};

class RecordingNotifier : public events::Notifier {
public:
    void notify(std::string_view title, std::string_view body) override {
        std::lock_guard lock(mutex_);
        shown_.push_back({std::string(title), std::string(body)});
    }
    std::vector<RecordedNotification> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<RecordedNotification> shown_;
};

// A page whose transport breaks: every send throws. Counts the attempts.
class FailingSink : public events::EventSink {
public:
    void emit(std::string_view, std::string_view) override {
        ++calls_;
        throw std::runtime_error("send failed");
    }
    int calls() const { return calls_.load(); }

private:
    std::atomic<int> calls_{0};
};

class FailingNotifier : public events::Notifier {
public:
    void notify(std::string_view, std::string_view) override {
        ++calls_;
        throw std::runtime_error("no notification service");
    }
    int calls() const { return calls_.load(); }

private:
    std::atomic<int> calls_{0};
};

// An application handle whose events and notifications are recorded.
struct RecordingApp {
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();

    events::AppHandle handle() const { return events::AppHandle{sink, notifier}; }
};

}  // namespace vorlane::test
