#pragma once
// Whether a service on the user's D-Bus session bus can be reached, asked
// without launching a bus: only a bus named in DBUS_SESSION_BUS_ADDRESS or
// at $XDG_RUNTIME_DIR/bus is used. The shared session connection is told not
// to end the process when the bus goes away.

#include <string>
#include <string_view>

namespace vorlane::platform::session_bus {

enum class Reach {
    NoBus,      // no session bus is configured, or it cannot be connected to
    NoService,  // the bus runs, but nobody owns the name and it cannot be activated
    Available,  // the name is owned, or the bus starts its service on demand
};

struct Probe {
    Reach reach = Reach::NoBus;
    std::string detail;  // why it is not available, for technical texts
};

// A session bus address is in the environment, or the standard socket exists.
bool configured();

Probe probe(std::string_view service_name);

}  // namespace vorlane::platform::session_bus
