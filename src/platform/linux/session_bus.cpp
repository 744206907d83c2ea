/*
 * Finds out whether a named service can be used on the session bus. A probe first looks for a
 * configured bus, then connects, and then asks the bus daemon whether the name is owned or could
 * be started. Each obstacle becomes a Reach value with a text for the caller.
 */
#include "platform/linux/session_bus.h"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vorlane::platform::session_bus {

namespace {

// Applies to each call, so a probe that asks both questions of a silent bus can wait about twice
// this long.
constexpr int kBusCallTimeoutMs = 2000;

// Asks the bus one question answered by a single value; nothing on failure.
GVariant* bus_call(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type) {
    GError* error = nullptr;
    // A reply of another type than reply_type counts as a failure too. The caller owns the
    // returned reply and must unref it.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, args,
                                                  G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                  kBusCallTimeoutMs, nullptr, &error);
    g_clear_error(&error);
    return reply;
}

// A failed call reads the same as a name without an owner, so the probe goes on to the activatable
// names.
bool has_owner(GDBusConnection* bus, const std::string& name) {
    GVariant* reply = bus_call(bus, "NameHasOwner", g_variant_new("(s)", name.c_str()), "(b)");
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

bool activatable(GDBusConnection* bus, const std::string& name) {
    GVariant* reply = bus_call(bus, "ListActivatableNames", nullptr, "(as)");
    if (!reply) return false;
    bool found = false;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(as)", &iter);
    const gchar* each = nullptr;
    // "&s" borrows each string from the reply, so nothing is freed per round, but the reply must
    // outlive the loop.
    while (g_variant_iter_loop(iter, "&s", &each)) {
        if (name == each) found = true;
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return found;
}

}  // namespace

// An empty variable counts as unset. With XDG_RUNTIME_DIR=/run/user/1000 the socket looked for is
// /run/user/1000/bus; a file system error reads as absent instead of throwing.
bool configured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

Probe probe(std::string_view service_name) {
    // Must come before g_bus_get_sync, which may try to launch a bus when no address is set.
    if (!configured()) return {Reach::NoBus, "no D-Bus session bus is running"};
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        Probe out{Reach::NoBus, std::string("the D-Bus session bus cannot be reached: ") +
                                    (error ? error->message : "unknown failure")};
        g_clear_error(&error);
        return out;
    }
    // GIO turns exit-on-close on for the shared connection, so this has to be switched off before
    // the bus can drop it.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    const std::string name(service_name);
    Probe out;
    // The connection is shared within the process, so one that has already closed may be handed
    // out while something still holds it.
    if (g_dbus_connection_is_closed(bus)) {
        out = {Reach::NoBus, "the D-Bus session bus connection is closed"};
    } else if (has_owner(bus, name) || activatable(bus, name)) {
        out = {Reach::Available, {}};
    } else {
        out = {Reach::NoService, "no service on the session bus provides " + name};
    }
    g_object_unref(bus);
    return out;
}

}  // namespace vorlane::platform::session_bus
