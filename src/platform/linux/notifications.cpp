#include "platform/linux/notifications.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace vorlane::platform {

namespace {

constexpr const char* kServiceName = "org.freedesktop.Notifications";
constexpr std::size_t kMaxQueued = 16;
constexpr int kBusCallTimeoutMs = 2000;

// A session bus is configured: its address is in the environment, or the
// standard socket exists. Without one nothing is attempted (in particular no
// bus is launched just for a notification).
bool session_bus_configured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

// Asks the bus one question answered by a single value; nothing on failure.
GVariant* bus_call(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, args,
                                                  G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                  kBusCallTimeoutMs, nullptr, &error);
    g_clear_error(&error);
    return reply;
}

// A notification service runs, or the bus can start one on demand.
bool service_available(GDBusConnection* bus) {
    bool available = false;
    if (GVariant* owned = bus_call(bus, "NameHasOwner", g_variant_new("(s)", kServiceName), "(b)")) {
        gboolean has_owner = FALSE;
        g_variant_get(owned, "(b)", &has_owner);
        g_variant_unref(owned);
        available = has_owner;
    }
    if (available) return true;
    if (GVariant* names = bus_call(bus, "ListActivatableNames", nullptr, "(as)")) {
        GVariantIter* iter = nullptr;
        g_variant_get(names, "(as)", &iter);
        const gchar* name = nullptr;
        while (g_variant_iter_loop(iter, "&s", &name)) {
            if (g_strcmp0(name, kServiceName) == 0) available = true;
        }
        g_variant_iter_free(iter);
        g_variant_unref(names);
    }
    return available;
}

bool show(const std::string& app_name, const std::string& title, const std::string& body) {
    if (!session_bus_configured()) return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // The shared session connection would otherwise end the whole process
    // when the bus goes away.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    bool available = !g_dbus_connection_is_closed(bus) && service_available(bus);
    g_object_unref(bus);
    if (!available) return false;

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
