/*
 * Checks the key store against three surroundings: no session bus, a bus without a keyring, and a
 * bus with a real gnome-keyring daemon. Without a keyring, reading answers empty and removing
 * succeeds, while storing fails with a reason. The surroundings are made through environment
 * variables, which are set for the length of a scope and have to be in place before the store or
 * the daemon is created.
 */
#include "platform/linux/secret_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <unistd.h>

#include "config/process.h"
#include "support/testkit.h"
#include "private_bus.h"

namespace vorlane::platform {
namespace {

using namespace std::chrono_literals;

// Holds a refused set() to one shape: an InvalidInput error with the unavailable key and exactly
// one parameter, whose text contains the reason. The failed ASSERT checks return from this helper
// only, not from the test that calls it.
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
    // A bus can also be found as a socket in the runtime directory, so this points at an empty
    // one; otherwise the desktop's own bus might answer.
    test::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
    SecretServiceStore store;
    EXPECT_EQ(store.get().value(), std::nullopt);
    EXPECT_TRUE(store.remove());
    expect_unavailable(store.set("sk-test"), "no D-Bus session bus is running");
}

TEST(SecretServiceStore, ABusWithoutAKeyringRefusesToStore) {
    test::PrivateBus bus;
    ASSERT_TRUE(bus.running());

    {
        // The inner block ends the store and the address override before the bus itself goes away.
        test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
        SecretServiceStore store;
        EXPECT_EQ(store.get().value(), std::nullopt);
        EXPECT_TRUE(store.remove());
        expect_unavailable(store.set("sk-test"), "no service on the session bus provides org.freedesktop.secrets");
    }
}

// A keyring daemon on the private bus, its files in a temporary folder: the
// key is stored, read back, replaced and removed.
TEST(SecretServiceStore, AKeyringOnTheBusKeepsTheKey) {
    if (!std::filesystem::exists("/usr/bin/gnome-keyring-daemon")) GTEST_SKIP() << "gnome-keyring is not installed";
    test::PrivateBus bus;
    ASSERT_TRUE(bus.running());
    test::TempDir home;
    std::filesystem::create_directories(home.path() / "run");
    // The XDG runtime directory has to belong to its user alone, which is mode 0700.
    std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
    // Set before the spawn, so that the daemon and the store meet on the same private bus and the
    // developer's own keyring files stay out of the test.
    test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    test::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", (home.path() / "run").string());
    test::ScopedEnv data_home("XDG_DATA_HOME", (home.path() / "data").string());

    // --unlock creates the login keyring, unlocked with the password read
    // from standard input up to its end.
    config::process::ProcessGuard guard;
    config::process::Command command("/usr/bin/gnome-keyring-daemon",
                                     {"--foreground", "--unlock", "--components=secrets"});
    command.stdin_mode = config::process::Stdio::Pipe;
    command.stdout_mode = config::process::Stdio::Null;
    command.stderr_mode = config::process::Stdio::Null;
    auto daemon = guard.spawn(std::move(command));
    ASSERT_TRUE(daemon) << daemon.error().technical_text();
    // Ends the daemon on each way out of the test, including an ASSERT that returns early.
    // Declared after daemon, it is destroyed first, while the child it refers to still exists.
    struct Stop {
        config::process::GuardedChild& child;
        ~Stop() {
            child.kill();
            (void)child.wait();
        }
    } stop{*daemon};
    {
        auto input = daemon->take_stdin();
        ASSERT_TRUE(input);
        ASSERT_EQ(::write(input->get(), "test", 4), 4);
    }  // closed: the password ends here

    SecretServiceStore store;
    // Declared outside the retry loop, so the assertion after it can show the error of the last
    // attempt. Repeating the call does no harm, since it stores the same value each time.
    Result<void> stored = store.set("sk-first");
    // Until the daemon owns its name.
    (void)test::eventually([&] { return bool(stored = store.set("sk-first")); }, test::kHangGuard, 50ms);
    ASSERT_TRUE(stored) << stored.error().technical_text();
    EXPECT_EQ(store.get().value(), std::optional<std::string>("sk-first"));
    ASSERT_TRUE(store.set("sk-second"));
    // The second set() replaces the first value; no removal is needed in between.
    EXPECT_EQ(store.get().value(), std::optional<std::string>("sk-second"));
    ASSERT_TRUE(store.remove());
    EXPECT_EQ(store.get().value(), std::nullopt);
    EXPECT_TRUE(store.remove());  // nothing left to remove
}

}  // namespace
}  // namespace vorlane::platform
