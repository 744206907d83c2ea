#include "platform/linux/secret_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "config/process.h"
#include "support/testkit.h"

namespace vorlane::platform {
namespace {

using namespace std::chrono_literals;

void expect_unavailable(const Result<void>& result, std::string_view reason) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Error::Kind::InvalidInput);
    EXPECT_EQ(result.error().msg()->key, store::credentials::kUnavailableKey);
    const auto& args = result.error().msg()->params;
    ASSERT_EQ(args.size(), 1u);
    EXPECT_NE(std::get<std::string>(args.begin()->second).find(reason), std::string::npos)
        << std::get<std::string>(args.begin()->second);
}

TEST(SecretServiceStore, WithoutASessionBusNoKeyCanBeStored) {
    test::TempDir runtime;
    test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    test::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
    SecretServiceStore store;
    EXPECT_EQ(store.get().value(), std::nullopt);
    EXPECT_TRUE(store.remove());
    expect_unavailable(store.set("sk-test"), "no D-Bus session bus is running");
}

TEST(SecretServiceStore, ABusWithoutAKeyringRefusesToStore) {
    // A private session bus that offers no services at all.
    test::TempDir dir;
    const auto socket = dir.path() / "bus";
    std::ofstream(dir.path() / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << socket.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
           "</busconfig>\n";
    config::process::Command command("dbus-daemon", {"--nofork", "--config-file=" + (dir.path() / "bus.conf").string()});
    command.stderr_mode = config::process::Stdio::Null;
    auto daemon = config::process::GUARD().spawn(std::move(command));
    ASSERT_TRUE(daemon) << daemon.error().technical_text();
    for (int i = 0; i < 300 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(socket));

    {
        test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket.string());
        SecretServiceStore store;
        EXPECT_EQ(store.get().value(), std::nullopt);
        EXPECT_TRUE(store.remove());
        expect_unavailable(store.set("sk-test"), "no service on the session bus provides org.freedesktop.secrets");
    }
    daemon->kill();
    (void)daemon->wait();
}

}  // namespace
}  // namespace vorlane::platform
