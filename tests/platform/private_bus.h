/*
 * Runs a dbus-daemon child on a socket inside a temporary directory and ends it with the object.
 * The constructor writes the configuration, spawns the daemon and waits for the socket file, so
 * address() is usable as soon as running() is true. A failed start isn't reported by the
 * constructor: it leaves an object whose running() is false, which tests check first.
 */
#pragma once
// A private D-Bus session bus with no services of its own, for the life of
// the object; tests point DBUS_SESSION_BUS_ADDRESS at it.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "config/process.h"
#include "support/testkit.h"

namespace vorlane::test {

class PrivateBus {
public:
    PrivateBus() {
        const std::filesystem::path config = dir_ / "bus.conf";
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the daemon reads it.
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type>"
                              << "<listen>unix:path=" << (dir_ / "bus").string() << "</listen>"
                              << "<auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        config::process::Command command("dbus-daemon", {"--nofork", "--config-file=" + config.string()});
        command.stderr_mode = config::process::Stdio::Null;
        auto daemon = config::process::GUARD().spawn(std::move(command));
        if (!daemon) return;
        daemon_.emplace(std::move(*daemon));
        // Until its socket is there, or it has ended without one.
        (void)eventually([&] {
            if (std::filesystem::exists(dir_ / "bus")) return true;
            auto ended = daemon_->try_wait();
            // Only a successful but empty answer means the daemon still runs; a failed query ends
            // the wait just as an exit status does.
            return !ended || ended->has_value();
        });
    }
    ~PrivateBus() {
        if (!daemon_) return;
        // Killed and then waited for, so the process is gone before dir_ is destroyed.
        daemon_->kill();
        (void)daemon_->wait();
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool running() const { return daemon_ && std::filesystem::exists(dir_ / "bus"); }
    std::string address() const { return "unix:path=" + (dir_ / "bus").string(); }

private:
    TempDir dir_;
    std::optional<config::process::GuardedChild> daemon_;
};

}  // namespace vorlane::test
