/*
 * Checks that a desktop notifier stays quiet while nothing can show a notification and delivers
 * one once a service runs. A fake service takes the notification name on a private bus and answers
 * from a GLib main loop on its own thread, and a mutex guards the state it shares with the test
 * thread. The test makes the service hold its answer, notifies, waits until the call has arrived
 * and then releases it. That order lets it tell a returned call from an answered one without
 * sleeping.
 */
#include "platform/linux/notifications.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "config/process.h"
#include "support/testkit.h"
#include "private_bus.h"

namespace vorlane::platform {
namespace {

using namespace std::chrono_literals;
namespace process = config::process;

using test::PrivateBus;

struct Received {
    std::string app_name;
    std::string summary;
    std::string body;
};

// A notification service on the bus, answering on a thread of its own.
class FakeNotificationService {
public:
    explicit FakeNotificationService(const std::string& address) {
        // The thread keeps its own copy of the address, since the caller's string may be gone
        // while it runs. Unless the wait below times out, owns_name() has its final value when the
        // constructor returns.
        thread_ = std::thread([this, address] { run(address); });
        std::unique_lock lock(mutex_);
        ready_cv_.wait_for(lock, test::kHangGuard, [&] { return ready_; });
    }
    ~FakeNotificationService() {
        {
            // run() clears loop_ under this lock before it drops its reference, so the loop cannot
            // be freed during the quit.
            std::lock_guard lock(mutex_);
            if (loop_) g_main_loop_quit(loop_);
        }
        // Joined after the lock is released, because run() takes it once more on its way out and
        // would otherwise block forever.
        thread_.join();
    }
    bool owns_name() const {
        std::lock_guard lock(mutex_);
        return owns_name_;
    }
    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // From now on Notify calls get no answer until release().
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    // Waits until `count` Notify calls are held; false after the time.
    bool wait_held(std::size_t count) {
        std::unique_lock lock(mutex_);
        return ready_cv_.wait_for(lock, test::kHangGuard, [&] { return held_.size() >= count; });
    }
    // Answers the held calls and every later one.
    void release() {
        // Answering an invocation gives up ownership of it, so it may be answered just once. The
        // swap empties held_ under the lock, and a second release() finds nothing to answer again.
        std::vector<GDBusMethodInvocation*> held;
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
            held.swap(held_);
        }
        for (GDBusMethodInvocation* invocation : held)
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    }

private:
    // GDBus checks incoming calls against this description before on_call sees them, so the
    // argument types have to match what a client sends: Notify takes (susssasa{sv}i) and returns a
    // u.
    static constexpr const char* kIntrospection =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
        "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
        "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
        "</interface></node>";

    // Runs on the service thread, with the service passed as user data because GDBus takes a plain
    // function. Every path either answers the invocation or keeps it for release(); a forgotten
    // one would leave the client waiting until its timeout.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
        auto* self = static_cast<FakeNotificationService*>(self_ptr);
        std::string name = method;
        if (name == "Notify") {
            // The child is a new reference and its string is borrowed from it, so the text is
            // copied before the unref.
            auto child_text = [&](gsize i) {
                GVariant* v = g_variant_get_child_value(params, i);
                std::string text = g_variant_get_string(v, nullptr);
                g_variant_unref(v);
                return text;
            };
            {
                std::lock_guard lock(self->mutex_);
                // Recorded before any answer goes out, whether held or not, so received() includes
                // a call by the time its sender has the answer. Children 0, 3 and 4 are the
                // application name, the summary and the body.
                self->received_.push_back({child_text(0), child_text(3), child_text(4)});
                if (self->holding_) {
                    self->held_.push_back(invocation);
                    self->ready_cv_.notify_all();
                    return;
                }
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
        } else if (name == "GetCapabilities") {
            const gchar* caps[] = {"body", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
        } else {
            // A null value stands for an empty reply, which fits CloseNotification, the one method
            // here without a result.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    void run(const std::string& address) {
        GMainContext* context = g_main_context_new();
        // Pushed before the object is registered, because GDBus delivers calls to the context that
        // is the thread's default at registration. Without it they would go to the global context,
        // which this thread does not run.
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        // A connection of its own instead of the process-wide session connection, so the service
        // and the notifier are separate clients of the bus.
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        bool owned = false;
        GDBusNodeInfo* info = nullptr;
        if (bus) {
            info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
            static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
            // The object is registered before the name is requested, so whoever sees the name
            // taken can already call it.
            g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                              &vtable, this, nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (reply) {
                guint32 code = 0;
                g_variant_get(reply, "(u)", &code);
                owned = code == 1;  // primary owner
                g_variant_unref(reply);
            }
        }
        g_clear_error(&error);
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        {
            // Published in one step, even when the connection failed: the constructor then returns
            // at once with owns_name() false instead of waiting out its time limit.
            std::lock_guard lock(mutex_);
            loop_ = loop;
            owns_name_ = owned;
            ready_ = true;
        }
        ready_cv_.notify_all();
        if (bus) g_main_loop_run(loop);
        {
            std::lock_guard lock(mutex_);
            loop_ = nullptr;
        }
        g_main_loop_unref(loop);
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        if (info) g_dbus_node_info_unref(info);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    mutable std::mutex mutex_;
    // Serves two waits, for ready_ and for the number of held calls; each checks its own condition
    // again after waking.
    std::condition_variable ready_cv_;
    bool ready_ = false;
    bool owns_name_ = false;
    GMainLoop* loop_ = nullptr;
    std::vector<Received> received_;
    bool holding_ = false;
    std::vector<GDBusMethodInvocation*> held_;
    std::thread thread_;
};

// One test, because the session connection is shared by the whole process:
// no bus at all, then a bus without a notification service (both skipped
// silently), then a bus with one.
TEST(DesktopNotifier, ShowsOnlyWhenAServiceRuns) {
    test::TempDir runtime;
    test::ScopedEnv no_address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    // An empty directory, because without an address GDBus looks for a bus socket in
    // XDG_RUNTIME_DIR and could reach the real session of the user.
    test::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
    DesktopNotifier notifier;

    notifier.notify("Your clips are ready", "no bus");
    ASSERT_TRUE(notifier.wait_idle(test::kHangGuard));
    EXPECT_EQ(notifier.shown_count(), 0u);

    PrivateBus bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon could not be started";
    test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // The same notifier is used throughout, so a failed first attempt must not keep it from a bus
    // that appears later.
    notifier.notify("Your clips are ready", "no service");
    ASSERT_TRUE(notifier.wait_idle(test::kHangGuard));
    EXPECT_EQ(notifier.shown_count(), 0u);

    FakeNotificationService service(bus.address());
    ASSERT_TRUE(service.owns_name());
    // The caller never waits for the service: the call is back while the
    // service still holds its answer.
    service.hold();
    notifier.notify("Your clips are ready", "Vorlane made 3 clips from “Talk”.");
    ASSERT_TRUE(service.wait_held(1));
    // wait_held(1) has shown that the call arrived, so being busy here means that the answer is
    // pending, not that nothing was sent yet.
    EXPECT_FALSE(notifier.wait_idle(0ms)) << "the call waited for the service's answer";
    service.release();
    ASSERT_TRUE(notifier.wait_idle(test::kHangGuard));
    EXPECT_EQ(notifier.shown_count(), 1u);
    auto received = service.received();
    // One call from three notifications: the two skipped earlier are not sent late.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].app_name, "Vorlane");
    EXPECT_EQ(received[0].summary, "Your clips are ready");
    EXPECT_EQ(received[0].body, "Vorlane made 3 clips from “Talk”.");
}

}  // namespace
}  // namespace vorlane::platform
