#include "platform/linux/secret_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "config/process.h"
#include "support/testkit.h"
#include "private_bus.h"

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
    test::PrivateBus bus;
    ASSERT_TRUE(bus.running());

    {
        test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
        SecretServiceStore store;
        EXPECT_EQ(store.get().value(), std::nullopt);
        EXPECT_TRUE(store.remove());
        expect_unavailable(store.set("sk-test"), "no service on the session bus provides org.freedesktop.secrets");
    }
}

}  // namespace
}  // namespace vorlane::platform
