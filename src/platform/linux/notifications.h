#pragma once
// Desktop notifications through libnotify on the session bus.
//
// notify() never blocks: it queues the notification for a worker thread of
// its own, which shows it when a notification service runs (the bus name
// org.freedesktop.Notifications is owned or can be activated) and otherwise
// drops it silently. Without a session bus nothing is attempted at all.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "events/app_handle.h"

namespace vorlane::platform {

class DesktopNotifier : public events::Notifier {
public:
    explicit DesktopNotifier(std::string app_name = "Vorlane");
    ~DesktopNotifier() override;
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Queues one notification with this title and body. At most a few wait
    // in the queue; more are dropped.
    void notify(std::string_view title, std::string_view body) override;

    // Waits until the queue is empty and the worker is idle; false when the
    // time runs out first.
    bool wait_idle(std::chrono::milliseconds timeout) const;

    // How many notifications the service accepted so far.
    std::uint64_t shown_count() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace vorlane::platform
