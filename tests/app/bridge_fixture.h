#pragma once
// A data directory with the setup sequence run over it, every command on the
// router, and the loopback bridge in front of them: calls go over HTTP as
// the page makes them.

#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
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
#include "support/testkit.h"

namespace vorlane::app::test {

// A set-up data directory with every command registered, called through
// the router in process.
class CommandsFixture : public SetupFixture {
protected:
    void SetUp() override {
        SetupFixture::SetUp();
        std::ostringstream err;
        run_setup(state_, err);
        register_commands(router_, pool_, state_);
    }

    router::AppState state_;
    router::Router router_;
    router::TaskPool pool_;
};

// The same, served by a loopback bridge and called as the page calls it.
class BridgeFixture : public CommandsFixture {
protected:
    void SetUp() override {
        CommandsFixture::SetUp();
        if (HasFatalFailure()) return;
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

    // Creates a transcription job of a local sound file, as the page's
    // "Transcribe" form does, under the name the user picked it by; answers
    // the job's row.
    nlohmann::json create_transcription_of(const std::filesystem::path& sound, const std::string& file_name,
                                           double seconds) {
        return invoke("create_transcription",
                      {{"input", {{"source", {{"type", "file"}, {"path", sound.string()},
                                              {"file_name", file_name}, {"duration_secs", seconds},
                                              {"has_video", false}, {"width", nullptr}, {"height", nullptr},
                                              {"fps", nullptr}, {"file_size_bytes", std::filesystem::file_size(sound)}}}}}});
    }

    // Creates a clip job of a local video file, picked as "talk.mp4", with the
    // given settings, as the "Get clips" form does; answers the job's row.
    nlohmann::json create_job_of(const std::filesystem::path& video, double seconds, int width, int height, double fps,
                                 const nlohmann::json& config) {
        return invoke("create_job", {{"input", {{"source", {{"type", "file"}, {"path", video.string()},
                                                            {"file_name", "talk.mp4"}, {"duration_secs", seconds},
                                                            {"has_video", true}, {"width", width}, {"height", height},
                                                            {"fps", fps}, {"file_size_bytes", std::filesystem::file_size(video)}}},
                                                {"pipeline_config", config}}}});
    }

    // Polls the job as the page does until its row leaves queued and
    // running or `until` holds; answers the last row read. A row that stops
    // changing fails the test (vorlane::test::poll_row).
    nlohmann::json settle_job(const std::string& job_id, const std::function<bool(const nlohmann::json&)>& until = {},
                              std::chrono::milliseconds every = std::chrono::milliseconds(50)) {
        return vorlane::test::poll_row([&] { return invoke("get_job", {{"jobId", job_id}}); },
                                       [&](const nlohmann::json& row) {
                                           return (until && until(row)) ||
                                                  (row["status"] != "queued" && row["status"] != "running");
                                       },
                                       every);
    }

    // Starts a job as the page does. A start while the worker of its
    // previous run is still ending waits for that worker, so it succeeds
    // whenever the job is not running.
    void start_job(const std::string& job_id) { invoke("start_pipeline", {{"jobId", job_id}}); }

    EventHub hub_;
    std::unique_ptr<Bridge> bridge_;
    std::unique_ptr<httplib::Client> client_;
};

}  // namespace vorlane::app::test
