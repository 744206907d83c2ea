#pragma once
// Shared by the shell's tests: a fresh data directory with the setup
// sequence run over it, and synchronous calls through the router.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "router/router.h"
#include "support/router_call.h"
#include "app/setup.h"
#include "router/state.h"
#include "config/artifacts.h"
#include "config/assets.h"
#include "i18n/msg.h"
#include "support/testkit.h"

namespace vorlane::app::test {

// Forgets the run-wide roots and the interface language, so that every case
// starts as a fresh process would.
inline void reset_process_globals() {
    config::assets::reset_root_for_testing();
    config::artifacts::reset_root_for_testing();
    i18n::set_current_locale(i18n::Locale::En);
}

using vorlane::test::call;
using vorlane::test::Called;

// A data directory of its own, with the setup sequence run over it.
class SetupFixture : public ::testing::Test {
protected:
    void SetUp() override {
        reset_process_globals();
        lang_ = std::make_unique<vorlane::test::ScopedEnv>("LANGUAGE", std::nullopt);
        lc_all_ = std::make_unique<vorlane::test::ScopedEnv>("LC_ALL", std::nullopt);
        lc_messages_ = std::make_unique<vorlane::test::ScopedEnv>("LC_MESSAGES", std::nullopt);
        lang_var_ = std::make_unique<vorlane::test::ScopedEnv>("LANG", "C.UTF-8");
    }
    void TearDown() override { reset_process_globals(); }

    // Runs setup over the data directory; the diagnostics in `err`.
    void run_setup(router::AppState& state, std::ostringstream& err) {
        auto done = setup(state, err);
        ASSERT_TRUE(done) << done.error().message;
    }

    vorlane::test::ScopedDataDir data_;

private:
    std::unique_ptr<vorlane::test::ScopedEnv> lang_, lc_all_, lc_messages_, lang_var_;
};

}  // namespace vorlane::app::test
