#pragma once
// A data directory with the setup sequence run over it, every command on the
// router, and the loopback bridge in front of them: calls go over HTTP as
// the page makes them.

#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/bridge.h"
#include "app/command_table.h"
#include "app/event_hub.h"
#include "router/task_pool.h"
#include "app_fixture.h"

namespace vorlane::app::test {

class BridgeFixture : public SetupFixture {
protected:
    void SetUp() override {
        SetupFixture::SetUp();
        std::ostringstream err;
        run_setup(state_, err);
        register_commands(router_, pool_, state_);
        bridge_ = std::make_unique<Bridge>(router_, hub_, BridgeOptions{});
        ASSERT_TRUE(bridge_->start());
        client_ = std::make_unique<httplib::Client>("127.0.0.1", bridge_->port());
        client_->set_read_timeout(60, 0);
    }

    // The result of one call, which must succeed.
    nlohmann::json invoke(const std::string& command, const nlohmann::json& args) {
        auto res = client_->Post(("/ipc/" + command).c_str(), {{"Authorization", "Bearer " + bridge_->token()}},
                                 args.dump(), "application/json");
        EXPECT_TRUE(res) << command;
        if (!res) return nullptr;
        EXPECT_EQ(res->status, 200) << command << ": " << res->body;
        return nlohmann::json::parse(res->body);
    }

    // Starts a job as the page does. The worker of its previous run leaves
    // the job's register only as its thread ends, a moment after the row
    // shows the outcome: a start in that moment is refused as busy, and the
    // page's user would press again.
    void start_job(const std::string& job_id) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (true) {
            auto res = client_->Post("/ipc/start_pipeline", {{"Authorization", "Bearer " + bridge_->token()}},
                                     nlohmann::json{{"jobId", job_id}}.dump(), "application/json");
            ASSERT_TRUE(res);
            if (res->status == 200) return;
            const std::string busy = i18n::Msg("error.busy.anotherJob").render(i18n::current_locale());
            ASSERT_EQ(nlohmann::json::parse(res->body).value("message", ""), busy) << res->body;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << res->body;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    router::AppState state_;
    router::Router router_;
    router::TaskPool pool_;
    EventHub hub_;
    std::unique_ptr<Bridge> bridge_;
    std::unique_ptr<httplib::Client> client_;
};

}  // namespace vorlane::app::test
