// The editor analysis command with stand-in stages: the order of its
// events, the ranges the stages receive, and the flag and run slot after
// every way out (success, a failing stage, nothing to do, refusals).

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/app_fixture.h"
#include "router/router.h"
#include "router/state.h"
#include "commands/editor_analysis.h"
#include "commands/job.h"
#include "config/artifacts.h"
#include "config/cancel.h"
#include "domain/peaks.h"
#include "support/recording_sink.h"
#include "support/testkit.h"

namespace vorlane::commands::editor_analysis {
namespace {

using domain::TimeRange;
using Json = nlohmann::json;

// Runs the editor analysis with stages that only record their calls, and checks what they were
// given and which events came out. run() returns once the analysis is accepted; the stages then
// work on another thread, so a case calls wait_idle() before it reads calls_, ranges_ or the
// events. Progress goes through the recording sink, and events() turns it into short lines to
// compare. The running flag in state_ and the process-wide run slot are the two things each way
// out must release.
class EditorAnalysis : public ::testing::Test {
protected:
    void SetUp() override {
        // The artifacts root and the run slot belong to the process, not to the fixture, so a case
        // clears what an earlier one may have left.
        app::test::reset_process_globals();
        fs::create_directories(data_.data_dir());
        config::artifacts::set_root(data_.data_dir() / "artifacts");
        state_.data_dir = data_.data_dir();
        state_.handle = rec_.handle();
        auto opened = db::Db::open(data_.data_dir() / "vorlane.db");
        ASSERT_TRUE(opened) << opened.error().technical_text();
        state_.db = std::make_unique<db::Db>(std::move(*opened));
        std::ofstream(data_.data_dir() / "in.mp4") << "x";
        domain::CreateJobInput input{
            .source = {domain::VideoSourceFile{.path = (data_.data_dir() / "in.mp4").string(), .file_name = "in",
                                               .duration_secs = 15}},
            .pipeline_config = *vorlane::json::read_text<domain::PipelineConfig>(
                R"({"range":[0,15],"detection":{"genre":"talk","clip_length":[15,60],"prompt":""},)"
                R"("captions":{},"layout":{"ratio":"9:16","mode":"Static","quality":"hd"},"editing_style":{"enabled":false}})")};
        // Creating the job also creates the video, whose id the analysis is asked for.
        auto job = job::create_job(*state_.db, input);
        ASSERT_TRUE(job) << job.error().technical_text();
        video_id_ = job->video_id;
        // The peaks give the same length as the source, 15 seconds. That is where the first case
        // expects a longer range to end.
        ASSERT_TRUE(config::artifacts::write_json(*config::ids::VideoId::parse(video_id_),
                                                  config::artifacts::ArtifactKind::Peaks,
                                                  domain::peaks::PeaksSummary{.duration_ms = 15'000}));
    }
    void TearDown() override {
        // Comes before the clean-up because a running stage still writes to this fixture's
        // members.
        wait_idle();
        app::test::reset_process_globals();
        if (auto held = config::cancel::active()) config::cancel::end(*held);
        // Taking the slot and giving it back proves that it is free for the next case.
        ASSERT_TRUE(config::cancel::try_begin("reset"));
        config::cancel::end("reset");
    }

    // A stage that records its call, reports the given fractions and fails
    // when told to.
    Stage stage(std::string name, std::vector<double> fractions = {}, bool fail = false) {
        // The lambda keeps its own copies of the name, fractions and flag, but writes through
        // `this` from the analysis thread, so the fixture has to outlive the run.
        return Stage{name, [this, name, fractions, fail](std::string_view, const fs::path& proxy, const fs::path& wav,
                                                         const std::vector<TimeRange>& ranges,
                                                         const ProgressFn& progress) -> Result<bool> {
                         {
                             // Held only while recording and let go before progress is called.
                             std::lock_guard lock(mutex_);
                             calls_.push_back(name);
                             // Each call overwrites the ranges and paths, so a case sees those of
                             // the last stage that ran; only calls_ grows.
                             ranges_ = ranges;
                             proxy_ = proxy;
                             wav_ = wav;
                         }
                         for (double f : fractions) progress(f);
                         // Failing after the reports lets a case check that the earlier progress
                         // was still sent.
                         if (fail) return unexpected(Error::faces("the detector broke"));
                         return true;
                     }};
    }

    // The result tells only whether the analysis was accepted. A stage that fails later shows up
    // as an event, not here.
    Result<void> run(const std::vector<TimeRange>& segments, std::vector<Stage> stages) {
        return run_editor_analysis(state_.handle, *state_.db, state_.data_dir, state_.editor_analysis, video_id_,
                                   segments, std::move(stages));
    }

    // Waits for the flag to drop. After that no stage is writing, which is why the cases read
    // calls_ without the mutex.
    void wait_idle() {
        ASSERT_TRUE(test::eventually([&] { return !state_.editor_analysis.running->load(); }));
    }

    // Events as "stage status fraction".
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& e : rec_.sink->named("editor-analysis://progress")) {
            const Json j = e.json();
            std::ostringstream line;
            // The stream's default format drops trailing zeros, so 1.0 is written "1" and 0.5
            // stays "0.5".
            line << j["stage"].get<std::string>() << ' ' << j["status"].get<std::string>() << ' '
                 << j["fraction"].get<double>();
            out.push_back(line.str());
        }
        return out;
    }

    // Members are destroyed in reverse order, so state_ closes its database before the data
    // directory object goes.
    vorlane::test::ScopedDataDir data_;
    vorlane::test::RecordingApp rec_;
    router::AppState state_;
    std::string video_id_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<TimeRange> ranges_;
    fs::path proxy_, wav_;
};

TEST_F(EditorAnalysis, RunsTheStagesInOrderOverTheDecodedRanges) {
    ASSERT_TRUE(run({{10'000, 20'000}}, {stage("shots"), stage("faces"), stage("active_speaker", {0.5, 1.0})}));
    wait_idle();
    EXPECT_EQ(calls_, (std::vector<std::string>{"shots", "faces", "active_speaker"}));
    // The start moves 1,000 ms earlier, from 10,000 to 9,000, and the end stops at the video's
    // 15,000 ms instead of 20,000.
    EXPECT_EQ(ranges_, (std::vector<TimeRange>{{9'000, 15'000}}));
    // The video has no separate preview here, so the stages get the user's file itself.
    EXPECT_EQ(proxy_, data_.data_dir() / "in.mp4");
    EXPECT_EQ(wav_.filename(), video_id_ + ".audio.wav");
    // Each stage announces itself at 0, but only one completed event ends the walk; "shots" and
    // "faces" have none of their own.
    EXPECT_EQ(events(), (std::vector<std::string>{"shots running 0", "faces running 0", "active_speaker running 0",
                                                  "active_speaker running 0.5", "active_speaker running 1",
                                                  "active_speaker completed 1"}));
    // Read straight after wait_idle(), so the slot has to be released before the flag drops, or
    // this check would race with the thread.
    EXPECT_EQ(config::cancel::active(), std::nullopt);
}

TEST_F(EditorAnalysis, AFailingStageStopsTheWalkAndFreesEverything) {
    // Percent 0 is sent for 0.004 (the first report), nothing for 0.006, then 1 for 0.011.
    ASSERT_TRUE(run({{1'000, 2'000}}, {stage("shots", {0.004, 0.006, 0.011}), stage("faces", {}, true),
                                       stage("active_speaker")}));
    wait_idle();
    // The third stage is never called once "faces" has failed.
    EXPECT_EQ(calls_, (std::vector<std::string>{"shots", "faces"}));
    // The failed event carries the name of the broken stage and goes back to no fraction above 0.
    EXPECT_EQ(events(), (std::vector<std::string>{"shots running 0", "shots running 0.004", "shots running 0.011",
                                                  "faces running 0", "faces failed 0"}));
    const Json failed = rec_.sink->named("editor-analysis://progress").back().json();
    EXPECT_TRUE(failed["error"].is_object()) << failed.dump();
    EXPECT_FALSE(state_.editor_analysis.running->load());
    EXPECT_EQ(config::cancel::active(), std::nullopt);
    // A new call is accepted.
    ASSERT_TRUE(run({{1'000, 2'000}}, {stage("shots")}));
    wait_idle();
}

TEST_F(EditorAnalysis, NothingToAnalyseAndRefusals) {
    // No segments: one completed event, no thread, nothing held.
    ASSERT_TRUE(run({}, {stage("shots")}));
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(events(), (std::vector<std::string>{"active_speaker completed 1"}));
    EXPECT_FALSE(state_.editor_analysis.running->load());
    EXPECT_EQ(config::cancel::active(), std::nullopt);

    // Another editor analysis runs.
    state_.editor_analysis.running->store(true);
    auto busy = run({{0, 1000}}, {stage("shots")});
    ASSERT_FALSE(busy);
    ASSERT_NE(busy.error().msg(), nullptr);
    EXPECT_EQ(busy.error().msg()->key, "error.busy.faceAnalysis");
    state_.editor_analysis.running->store(false);

    // A job holds the run slot: refused, and the flag is cleared again.
    ASSERT_TRUE(config::cancel::try_begin("some-job"));
    auto job = run({{0, 1000}}, {stage("shots")});
    ASSERT_FALSE(job);
    EXPECT_EQ(job.error().msg()->key, "error.busy.anotherJob");
    // The flag is taken before the slot. If it stayed set after this refusal, later analyses would
    // be turned away as busy.
    EXPECT_FALSE(state_.editor_analysis.running->load());
    config::cancel::end("some-job");

    // An unknown video: its error, nothing held, no event.
    rec_.sink->clear();
    auto unknown = run_editor_analysis(state_.handle, *state_.db, state_.data_dir, state_.editor_analysis,
                                       "11111111-2222-4333-8444-555555555555", {{0, 1000}}, {stage("shots")});
    ASSERT_FALSE(unknown);
    EXPECT_FALSE(state_.editor_analysis.running->load());
    EXPECT_EQ(config::cancel::active(), std::nullopt);
    EXPECT_TRUE(events().empty());
    // This text isn't an id at all, while the one above is well formed but belongs to no video.
    // Both are refused.
    EXPECT_FALSE(run_editor_analysis(state_.handle, *state_.db, state_.data_dir, state_.editor_analysis, "../x",
                                     {{0, 1000}}, {stage("shots")}));
    // Holds for the whole case: none of the five calls reached a stage.
    EXPECT_TRUE(calls_.empty());
}

}  // namespace
}  // namespace vorlane::commands::editor_analysis
