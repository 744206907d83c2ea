// A cancel that comes while a language-model request is on its way, through
// the loopback bridge as the page sends it. Each model stage (detection,
// edit planning, judging) gets one answer back and has another request held
// open by the loopback fake of the hosted model when the page cancels: the
// stage writes nothing, no stage is recorded completed, and the next start
// of the job redoes exactly that stage.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "bridge_fixture.h"
#include "config/artifacts.h"
#include "domain/transcript.h"
#include "support/fake_responses.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;
namespace artifacts = config::artifacts;
using artifacts::ArtifactKind;
using nlohmann::json;
using vorlane::test::FakeModel;
using vorlane::test::first_segment;

class ModelStageCancel : public BridgeFixture {
protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        const fs::path media = vorlane::test::make_media({.seconds = 3.0});
        // The source's stated length is the transcript's; only detection,
        // editing and judging read past the first stages.
        const json config = {
            {"range", {0, 2000}},
            {"detection", {{"genre", "talk"}, {"clip_length", {15, 60}}, {"prompt", ""}}},
            {"captions", json::object()},
            {"layout", {{"ratio", "9:16"}, {"mode", "Static"}, {"quality", "hd"}}},
            {"editing_style", {{"enabled", true}}},
            {"model", {{"provider", "openai"}, {"model", "openai-luna"}}},
        };
        const json job = create_job_of(media, 2000.0, 320, 240, 25.0, config);
        ASSERT_TRUE(job.contains("id")) << job.dump();
        job_id_ = job["id"];
        video_id_ = job["video_id"];
        // 200 ten-second lines: two detection chunks (from #0 and #150).
        domain::transcript::Transcript t{.language = "en", .segments = {}};
        for (int i = 0; i < 200; ++i) {
            std::string text = "line " + std::to_string(i) + " ";
            text.resize(110, 'w');
            t.segments.push_back({text, i * 10000, i * 10000 + 10000, {}});
        }
        ASSERT_TRUE(artifacts::write_json(video(), ArtifactKind::Transcript, domain::transcript::TranscriptFile{.transcript = t}));
        ASSERT_TRUE(artifacts::write_bytes_at(artifacts::path(video(), ArtifactKind::Diarize),
                                              R"({"video_id":"v","model":"m","speaker_count":1,"segments":[],"speakers":[]})"));
    }
    void TearDown() override {
        model_.release_held();
        BridgeFixture::TearDown();
    }

    config::ids::VideoId video() const { return *config::ids::VideoId::parse(video_id_); }
    bool job_file(ArtifactKind kind) const {
        return artifacts::job_exists(video(), *config::ids::JobId::parse(job_id_), kind);
    }

    json job() { return invoke("get_job", {{"jobId", job_id_}}); }
    // Waits until the job's row leaves "running" (or `until` holds first).
    json settle(const std::function<bool(const json&)>& until = {}) {
        return settle_job(job_id_, std::chrono::minutes(2), until);
    }
    std::map<std::string, std::string> timings() {
        std::map<std::string, std::string> out;
        for (const json& t : invoke("get_stage_timings", {{"jobId", job_id_}})) out[t["stage"]] = t["status"];
        return out;
    }
    std::size_t clip_rows() {
        const json details = invoke("get_video_details", {{"videoId", video_id_}});
        return details["jobs"].empty() ? 0 : details["jobs"][0]["clips"].size();
    }

    // Starts the job, waits until `held` requests are held and the others
    // answered, cancels it as the page does, and waits for the outcome.
    void start_and_cancel_in_flight(int held, int answered) {
        const int answered_before = model_.answered();
        model_.rearm();
        start_job(job_id_);
        ASSERT_TRUE(model_.wait_held(held_so_far_ + held)) << job().dump();
        held_so_far_ += held;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (model_.answered() < answered_before + answered && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GE(model_.answered(), answered_before + answered);
        // The answer is back with the stage before the cancel comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        invoke("cancel_pipeline", {{"jobId", job_id_}});
        const json status = settle();
        model_.release_held();
        ASSERT_EQ(status["status"], "cancelled") << status.dump();
    }

    FakeModel model_;
    vorlane::test::ScopedEnv base_{"VORLANE_OPENAI_BASE_URL", model_.base()};
    vorlane::test::ScopedEnv key_{"VORLANE_OPENAI_API_KEY", "sk-test-key"};
    vorlane::test::ScopedEnv detect_workers_{"VORLANE_DETECT_WORKERS", "2"};
    vorlane::test::ScopedEnv edit_workers_{"VORLANE_EDIT_WORKERS", "2"};
    std::string job_id_;
    std::string video_id_;
    int held_so_far_ = 0;
};

TEST_F(ModelStageCancel, CancelWithARequestInFlightWritesNothingAndTheRerunRedoesTheStage) {
    const auto requests = [&](std::string_view stage) { return model_.seen_by("vorlane-" + std::string(stage) + "-" + job_id_).size(); };

    // Detection: the chunk from #0 answers, the one from #150 is in flight.
    model_.hold = [](const FakeModel::Seen& s) {
        return s.cache_key.starts_with("vorlane-detect-") && first_segment(s.user) >= 150;
    };
    start_and_cancel_in_flight(1, 1);
    EXPECT_FALSE(job_file(ArtifactKind::Candidates));
    EXPECT_EQ(timings().count("detect"), 0u);
    EXPECT_EQ(requests("edit"), 0u);

    // Again: detection is redone in full; of edit planning's four moments
    // (two per chunk), the last one is in flight.
    model_.hold = [](const FakeModel::Seen& s) {
        return s.cache_key.starts_with("vorlane-edit-") && first_segment(s.user) >= 160;
    };
    start_and_cancel_in_flight(1, 3 + 2);
    EXPECT_EQ(requests("detect"), 4u);
    EXPECT_TRUE(job_file(ArtifactKind::Candidates));
    EXPECT_FALSE(job_file(ArtifactKind::EditPlan));
    EXPECT_EQ(timings()["detect"], "completed");
    EXPECT_EQ(timings().count("edit"), 0u);
    EXPECT_EQ(requests("score"), 0u);

    // Again: detection is skipped, editing redone; the first judgement
    // answers and the second is in flight.
    model_.hold = [](const FakeModel::Seen& s) { return s.user.starts_with("Clip title: Moment 10\n"); };
    start_and_cancel_in_flight(1, 4 + 1);
    EXPECT_EQ(requests("detect"), 4u);
    EXPECT_EQ(requests("edit"), 4u + 4u);
    EXPECT_TRUE(job_file(ArtifactKind::EditPlan));
    EXPECT_EQ(timings()["edit"], "completed");
    EXPECT_EQ(timings().count("score"), 0u);
    EXPECT_EQ(clip_rows(), 0u);

    // Again, nothing held: judging is redone and stores the clips; the job
    // is stopped once it reaches the render.
    model_.hold = [](const FakeModel::Seen&) { return false; };
    start_job(job_id_);
    const json status = settle([](const json& s) { return s["current_stage"] == "render"; });
    invoke("cancel_pipeline", {{"jobId", job_id_}});
    settle();
    EXPECT_EQ(requests("detect"), 4u);
    EXPECT_EQ(requests("edit"), 8u);
    EXPECT_EQ(requests("score"), 2u + 4u);
    EXPECT_EQ(timings()["score"], "completed") << status.dump();
    EXPECT_EQ(clip_rows(), 4u);
}

}  // namespace
}  // namespace vorlane::app::test
