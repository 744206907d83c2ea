#include "platform/linux/notifications.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/linux/session_bus.h"

namespace vorlane::platform {

namespace {

constexpr std::string_view kServiceName = "org.freedesktop.Notifications";
constexpr std::size_t kMaxQueued = 16;

bool show(const std::string& app_name, const std::string& title, const std::string& body) {
    // Asked before libnotify touches the bus: this also keeps the shared
    // session connection from ending the process when the bus goes away.
    if (session_bus::probe(kServiceName).reach != session_bus::Reach::Available) return false;

    // libnotify keeps its proxy, and with it the shared session-bus
    // connection, until it is uninitialised. Done after every notification
    // (they are rare), so that a bus that went away or was replaced is not
    // held closed for the rest of the process: the keyring and the next
    // notification then connect afresh.
    struct Uninit {
        ~Uninit() {
            if (notify_is_initted()) notify_uninit();
        }
    } uninit;
    GError* error = nullptr;
    if (!notify_is_initted() && !notify_init(app_name.c_str())) return false;
    NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    if (!notification) return false;
    gboolean shown = notify_notification_show(notification, &error);
    g_clear_error(&error);
    g_object_unref(notification);
    return shown;
}

}  // namespace

struct DesktopNotifier::State {
    std::string app_name;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<std::pair<std::string, std::string>> queue;
    bool busy = false;
    bool stop = false;
    std::uint64_t shown = 0;
};

namespace {

void run_worker(std::shared_ptr<DesktopNotifier::State> state) {
    // libnotify's signal handlers attach to this thread's own context, which
    // is drained after each notification and never touched by the window's
    // main loop.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    for (;;) {
        std::pair<std::string, std::string> item;
        {
            std::unique_lock lock(state->mutex);
            state->changed.wait(lock, [&] { return state->stop || !state->queue.empty(); });
            if (state->stop) break;
            item = std::move(state->queue.front());
            state->queue.pop_front();
            state->busy = true;
        }
        bool shown = show(state->app_name, item.first, item.second);
        while (g_main_context_iteration(context, FALSE)) {
        }
        {
            std::lock_guard lock(state->mutex);
            state->busy = false;
            if (shown) ++state->shown;
        }
        state->changed.notify_all();
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

}  // namespace

DesktopNotifier::DesktopNotifier(std::string app_name) : state_(std::make_shared<State>()) {
    state_->app_name = std::move(app_name);
    // Detached: a call to the bus that hangs must not hold up the exit.
    try {
        std::thread(run_worker, state_).detach();
    } catch (const std::system_error&) {
        state_->stop = true;  // no worker: notifications are dropped
    }
}

DesktopNotifier::~DesktopNotifier() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
        state_->queue.clear();
    }
    state_->changed.notify_all();
}

void DesktopNotifier::notify(std::string_view title, std::string_view body) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stop || state_->queue.size() >= kMaxQueued) return;
        state_->queue.emplace_back(std::string(title), std::string(body));
    }
    state_->changed.notify_all();
}

bool DesktopNotifier::wait_idle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout,
                                    [&] { return state_->queue.empty() && !state_->busy; });
}

std::uint64_t DesktopNotifier::shown_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->shown;
}

}  // namespace vorlane::platform
