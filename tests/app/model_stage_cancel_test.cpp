// A cancel that comes while a language-model request is on its way, through
// the loopback bridge as the page sends it. Each model stage (detection,
// edit planning, judging) gets one answer back and has another request held
// open by the loopback fake of the hosted model when the page cancels: the
// stage writes nothing, no stage is recorded completed, and the next start
// of the job redoes exactly that stage.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
        state_.handle.events = sink_of(hub_);
        listener_ = hub_.subscribe([this](const std::string& event, const std::string& payload) {
            if (event != "pipeline://progress") return;
            json e = json::parse(payload, nullptr, false);
            if (!e.is_object() || e.value("job_id", "") != job_id_) return;
            std::lock_guard lock(events_mutex_);
            progress_.push_back(std::move(e));
        });
    }
    void TearDown() override {
        hub_.unsubscribe(listener_);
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
        return settle_job(job_id_, until);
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

    // The share of its own work each progress event of `stage` reported,
    // in the order they came.
    std::vector<double> shares_of(const std::string& stage) {
        std::lock_guard lock(events_mutex_);
        std::vector<double> out;
        for (const json& e : progress_)
            if (e["stage"] == stage && e["status"] == "running")
                out.push_back(e["progress"].get<double>() * e["total_stages"].get<double>() -
                              e["stage_index"].get<double>());
        return out;
    }

    // Starts the job, waits until `held` requests are held and `stage` has
    // reported `share` of its work done (the other answers are back with the
    // stage), cancels it as the page does, and waits for the outcome. The
    // held request never counts as answered.
    void start_and_cancel_in_flight(int held, int answered, const std::string& stage, double share) {
        const int answered_before = model_.answered();
        const std::size_t reports_before = shares_of(stage).size();
        model_.rearm();
        start_job(job_id_);
        // The stages before run for real: on a busy machine that takes a
        // while, and the job's row shows they move.
        const auto all_held = [&] { return model_.wait_held(held_so_far_ + held, std::chrono::milliseconds(0)); };
        settle([&](const json&) { return all_held(); });
        ASSERT_TRUE(all_held()) << job().dump();
        held_so_far_ += held;
        const auto reached = [&] {
            const auto shares = shares_of(stage);
            return std::any_of(shares.begin() + static_cast<std::ptrdiff_t>(reports_before), shares.end(),
                               [&](double s) { return s >= share - 1e-9; });
        };
        settle([&](const json&) { return reached(); });
        ASSERT_TRUE(reached()) << stage << " never reported " << share
                               << " of its work: " << ::testing::PrintToString(shares_of(stage));
        ASSERT_GE(model_.answered(), answered_before + answered);
        invoke("cancel_pipeline", {{"jobId", job_id_}});
        const json status = settle();
        model_.release_held();
        ASSERT_EQ(status["status"], "cancelled") << status.dump();
        const auto shares = shares_of(stage);
        const std::vector<double> run(shares.begin() + static_cast<std::ptrdiff_t>(reports_before), shares.end());
        EXPECT_LE(*std::max_element(run.begin(), run.end()), share + 1e-9)
            << stage << " counted the request it had in flight: " << ::testing::PrintToString(run);
    }

    FakeModel model_;
    // The job's progress events, as the page receives them.
    std::mutex events_mutex_;
    std::vector<json> progress_;
    vorlane::test::ScopedEnv base_{"VORLANE_OPENAI_BASE_URL", model_.base()};
    vorlane::test::ScopedEnv key_{"VORLANE_OPENAI_API_KEY", "sk-test-key"};
    vorlane::test::ScopedEnv detect_workers_{"VORLANE_DETECT_WORKERS", "2"};
    vorlane::test::ScopedEnv edit_workers_{"VORLANE_EDIT_WORKERS", "2"};
    std::string job_id_;
    std::string video_id_;
    int held_so_far_ = 0;
    std::uint64_t listener_ = 0;
};

TEST_F(ModelStageCancel, CancelWithARequestInFlightWritesNothingAndTheRerunRedoesTheStage) {
    const auto requests = [&](std::string_view stage) { return model_.seen_by("vorlane-" + std::string(stage) + "-" + job_id_).size(); };

    // Detection: the chunk from #0 answers, the one from #150 is in flight.
    model_.hold = [](const FakeModel::Seen& s) {
        return s.cache_key.starts_with("vorlane-detect-") && first_segment(s.user) >= 150;
    };
    start_and_cancel_in_flight(1, 1, "detect", 0.5);
    EXPECT_FALSE(job_file(ArtifactKind::Candidates));
    EXPECT_EQ(timings().count("detect"), 0u);
    EXPECT_EQ(requests("edit"), 0u);

    // Again: detection is redone in full; of edit planning's four moments
    // (two per chunk), the last one is in flight.
    model_.hold = [](const FakeModel::Seen& s) {
        return s.cache_key.starts_with("vorlane-edit-") && first_segment(s.user) >= 160;
    };
    start_and_cancel_in_flight(1, 3 + 2, "edit", 0.75);
    EXPECT_EQ(requests("detect"), 4u);
    EXPECT_TRUE(job_file(ArtifactKind::Candidates));
    EXPECT_FALSE(job_file(ArtifactKind::EditPlan));
    EXPECT_EQ(timings()["detect"], "completed");
    EXPECT_EQ(timings().count("edit"), 0u);
    EXPECT_EQ(requests("score"), 0u);

    // Again: detection is skipped, editing redone; the first judgement
    // answers and the second is in flight.
    model_.hold = [](const FakeModel::Seen& s) { return s.user.starts_with("Clip title: Moment 10\n"); };
    start_and_cancel_in_flight(1, 4 + 1, "score", 0.25);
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
