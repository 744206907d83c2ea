// The job commands and the job's run, with stub stage workers over a real
// database: stage events and timings, the three outcomes, resuming after an
// interruption, the closing notification, and the storage commands.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "router/router.h"
#include "router/state.h"
#include "router/task_pool.h"
#include "router/thread_start.h"
#include "commands/cleanup.h"
#include "commands/job.h"
#include "commands/job_commands.h"
#include "commands/pipeline.h"
#include "commands/storage.h"
#include "config/artifacts.h"
#include "config/cancel.h"
#include "config/current_run.h"
#include "config/process.h"
#include "store/job.h"
#include "store/stage_timing.h"
#include "store/transcript.h"
#include "support/recording_sink.h"
#include "support/testkit.h"

namespace vorlane::commands {
namespace {

namespace fs = std::filesystem;
using app::test::call;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The adjacent raw literals join into one JSON object. A clip job made from it gets nine stages,
// cleanup last, and the event counts and the fractions of 9 in the tests below depend on that.
// CreateJobRowsAndBusyRefusal also pastes the text into a larger JSON string, so it must stay a
// complete object.
constexpr std::string_view kConfig =
    R"({"range":[0,60],"detection":{"genre":"talk","clip_length":[15,60],"prompt":""},)"
    R"("captions":{},"layout":{"ratio":"9:16","mode":"Static","quality":"hd"},"editing_style":{"enabled":false}})";

// Creates missing parent folders first, because an ofstream does not make them. An existing file
// is overwritten, and the default text leaves it one byte long rather than empty.
void touch(const fs::path& file, std::string_view text = "x") {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// Gives each test its own data folder, database, recorder and table of stage workers. A test
// replaces single entries of w_ and then either calls run(), which works on the test's own thread,
// or start_pipeline, which uses a worker thread and needs wait_for_worker_end() before the test
// returns. Members are destroyed in reverse order, so data_ comes first to outlive the database in
// state_ that lies inside it.
class PipelineRun : public ::testing::Test {
protected:
    // The data folder has to exist before the database file is opened in it, and the commands are
    // registered after state_ is filled. A failed ASSERT here makes gtest skip the test body,
    // while TearDown still runs.
    void SetUp() override {
        app::test::reset_process_globals();
        fs::create_directories(data_.data_dir());
        config::artifacts::set_root(data_.data_dir() / "artifacts");
        state_.data_dir = data_.data_dir();
        // What the pipeline sends through this handle is what the tests later read from rec_.sink
        // and rec_.notifier.
        state_.handle = rec_.handle();
        auto opened = db::Db::open(data_.data_dir() / "vorlane.db");
        ASSERT_TRUE(opened) << opened.error().technical_text();
        state_.db = std::make_unique<db::Db>(std::move(*opened));
        register_job_commands(router_, pool_, state_, "0.2.6");
        stub_workers();
    }
    void TearDown() override {
        app::test::reset_process_globals();
        // No run of a test may leave the slot or its cancel flag behind.
        if (auto held = config::cancel::active()) config::cancel::end(*held);
        // Claiming the slot under a throwaway id proves that it is free again; it is given back at
        // once for the next test.
        ASSERT_TRUE(config::cancel::try_begin("reset"));
        config::cancel::end("reset");
    }

    db::Db& db() { return *state_.db; }
    pipeline::RunDirs dirs() const { return pipeline::RunDirs::under(state_.data_dir); }

    // The default title has spaces around it on purpose: the notification test expects “Interview”
    // without them. The source in.mp4 is a path without a file behind it, which works because the
    // stubs do not read their input.
    domain::Job make_job(std::string_view config = kConfig, std::string_view title = "  Interview  ") {
        domain::CreateJobInput input{
            .source = {domain::VideoSourceFile{.path = (data_.data_dir() / "in.mp4").string(),
                                               .file_name = std::string(title),
                                               .duration_secs = 600}},
            .pipeline_config = *json::read_text<domain::PipelineConfig>(config)};
        auto job = job::create_job(db(), input);
        // EXPECT instead of ASSERT, since ASSERT returns without a value and this function has to
        // return a job.
        EXPECT_TRUE(job) << job.error().technical_text();
        return *job;
    }

    // Every stage records its call; stages write the files their skip tests look at.
    void stub_workers() {
        // The lambdas capture a copy of the shared pointer and not the fixture, so the log lives
        // as long as any stub that can still write to it.
        auto log = log_;
        // With both probes answering yes, a one-byte file from touch() passes as usable media, so
        // a later run can skip the stage that made it.
        w_.proxy_is_usable = [](const fs::path&) { return true; };
        w_.media_is_usable = [](const fs::path&) { return true; };
        w_.prepare_local_proxy = [log](const pipeline::ProgressFn&, std::string_view stem, const fs::path&,
                                       const fs::path& dir, auto) -> Result<fs::path> {
            log->push_back("source_prep");
            touch(dir / (std::string(stem) + ".mp4"));
            return dir / (std::string(stem) + ".mp4");
        };
        w_.extract_audio = [log](const pipeline::ProgressFn&, std::string_view id, const fs::path&,
                                 const fs::path& dir) -> Result<void> {
            log->push_back("extract_audio");
            // Both sound files are intermediate: cleanup deletes them after a completed run, which
            // is why extraction runs again when a finished job is rerun.
            touch(dir / (std::string(id) + ".audio.wav"));
            touch(dir / (std::string(id) + ".peaks.wav"));
            return {};
        };
        w_.peaks = [log](const pipeline::StageRunner& r, const pipeline::StageProgress&, const fs::path&) -> Result<void> {
            log->push_back("peaks");
            // The skip check of a later run looks for this file. It stays after cleanup, so peaks
            // is not computed again even though its sound file is gone.
            touch(config::artifacts::path(r.video(), config::artifacts::ArtifactKind::PeaksBin));
            return {};
        };
        w_.transcribe = [log](const pipeline::StageRunner& r, const pipeline::StageProgress& p,
                              const fs::path&) -> Result<domain::transcript::Transcript> {
            log->push_back("transcribe");
            // Half of the stage's own work. It adds the one event beyond the usual two per stage,
            // and the completed-run test checks how it is scaled into the whole run.
            p.emit(r.app(), 0.5);
            touch(config::artifacts::path(r.video(), config::artifacts::ArtifactKind::Transcript),
                  R"({"version":1,"language":"en","segments":[]})");
            return domain::transcript::Transcript{.language = "en"};
        };
        w_.summarize = [](const domain::transcript::Transcript& t) { return store::transcript::Figures{.language = t.language}; };
        w_.diarize = [log](const pipeline::StageRunner& r, const pipeline::StageProgress&, const fs::path&) -> Result<void> {
            log->push_back("diarize");
            touch(config::artifacts::path(r.video(), config::artifacts::ArtifactKind::Diarize),
                  R"({"video_id":"v","model":"m","speaker_count":2,"segments":[],"speakers":[]})");
            return {};
        };
        // Candidates belong to one job and not to the video, hence job_path, which includes the
        // job id, where the transcript and diarization use path.
        w_.detect = [log](const pipeline::StageRunner& r, const pipeline::StageProgress&) -> Result<void> {
            log->push_back("detect");
            touch(config::artifacts::job_path(r.video(), r.job(), config::artifacts::ArtifactKind::Candidates),
                  "[]");
            return {};
        };
        w_.score = [log](const pipeline::StageRunner& r, const pipeline::StageProgress&) -> Result<void> {
            log->push_back("score");
            // The connection lock is held until the stub returns, so nothing in here may lock the
            // database a second time.
            db::Conn conn = r.db().lock();
            // This row is what the closing notification counts as “1 clip”. Its id differs from
            // clip_id_, so it does not collide with the row of exec_clip().
            TRY(conn.execute("INSERT INTO clip (id, video_id, job_id, title, description, score) "
                             "VALUES (?1, ?2, ?3, 't', 'd', 0.5)",
                             {"55555555-4444-4555-8666-777777777777", r.video_id(), r.job_id()}));
            return {};
        };
        w_.render = [log](const pipeline::StageRunner&, const pipeline::StageProgress&, const fs::path&,
                          const std::optional<fs::path>&) -> Result<std::uint32_t> {
            log->push_back("render");
            // Zero means that no clip was rendered. The run still completes, but the timing row of
            // the stage then reads "skipped".
            return 0;
        };
    }

    // Runs the job on this thread as its worker would, slot claimed first.
    void run(const domain::Job& job) {
        // run_job expects the slot to be claimed by its caller. If a previous run had left it
        // taken, the helper would stop here.
        ASSERT_TRUE(config::cancel::try_begin(job.id));
        const config::current_run::Scope for_run(job.id);  // as the job's worker
        auto stages = ::vorlane::pipeline::stages_for_job(job.kind, job.pipeline_config);
        ASSERT_TRUE(stages);
        // The last argument is how run_job gives the slot back. It calls it itself, before the
        // outcome is recorded, so the slot must not be released again here.
        pipeline::run_job(state_.handle, db(), job, *stages, dirs(), w_, [&] { config::cancel::end(job.id); });
    }

    void exec(std::string_view sql, const db::Params& params = {}) {
        db::Conn conn = state_.db->lock();
        auto r = conn.execute(sql, params);
        // A fatal failure leaves this helper but not the calling test, which goes on with its next
        // line.
        ASSERT_TRUE(r) << sql << ": " << r.error().technical_text();
    }
    // Returns -1 when the query fails, a value COUNT(*) cannot produce, so the caller's comparison
    // fails as well.
    std::int64_t count(std::string_view sql, const db::Params& params = {}) {
        db::Conn conn = state_.db->lock();
        auto r = conn.query_row(sql, params, [](const db::Row& row) { return row.get<std::int64_t>(0); });
        EXPECT_TRUE(r) << sql;
        return r ? *r : -1;
    }
    // One clip row for the job.
    void exec_clip(const domain::Job& job) {
        exec("INSERT INTO clip (id, video_id, job_id, title, description, score) VALUES (?1, ?2, ?3, 't', 'd', 0.5)",
             {clip_id_, job.video_id, job.id});
    }

    // The closing notification is the worker thread's last use of the
    // fixture: wait for it, so nothing outlives the test.
    void wait_for_worker_end() {
        // Satisfied by any notification already shown. A test that expects two must first wait for
        // the second one itself.
        ASSERT_TRUE(vorlane::test::eventually([&] { return !rec_.notifier->shown().empty(); }));
        (void)vorlane::test::eventually([] { return !config::cancel::active(); });
        // Both conditions above can hold shortly before the thread function has returned, and
        // nothing signals that return. The pause gives it time to finish with the fixture.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // Parses the recorded payloads in the order they were sent. Events of other names are left
    // out, so the indexes used in the tests count progress events alone.
    std::vector<nlohmann::json> progress_events() const {
        std::vector<nlohmann::json> out;
        for (const auto& e : rec_.sink->named("pipeline://progress")) out.push_back(e.json());
        return out;
    }
    // Maps stage id to status. Reading a missing stage with [] inserts an empty string, which
    // fails a comparison; to check that a stage has no row, use count().
    std::map<std::string, std::string> timings(const std::string& job_id) {
        std::map<std::string, std::string> out;
        auto rows = store::stage_timing::list_for_job(db(), job_id, {});
        EXPECT_TRUE(rows);
        if (rows)
            for (const auto& t : *rows) out[t.stage] = t.status;
        return out;
    }

    test::ScopedDataDir data_;
    test::RecordingApp rec_;
    router::AppState state_;
    router::Router router_;
    router::TaskPool pool_;
    pipeline::Workers w_;
    std::string clip_id_ = "33333333-4444-4555-8666-777777777777";
    // Stage ids in the order the stubs were called. The stubs append without a lock, possibly from
    // the worker thread, so read it after the run has ended.
    std::shared_ptr<std::vector<std::string>> log_ = std::make_shared<std::vector<std::string>>();
};

// --- the run -------------------------------------------------------------------

TEST_F(PipelineRun, CompletedRunSendsStageEventsRecordsTimingsAndNotifies) {
    const auto job = make_job();
    run(job);

    // Eight entries for nine stages: cleanup has no stub in the worker table and so leaves no
    // trace here.
    EXPECT_THAT(*log_, ElementsAre("source_prep", "extract_audio", "peaks", "transcribe", "diarize", "detect", "score",
                                   "render"));
    const auto events = progress_events();
    // 9 stages: two events each, one from the transcription stage itself, the closing one.
    ASSERT_EQ(events.size(), 9u * 2 + 1 + 1);
    EXPECT_EQ(events[0]["stage"], "source_prep");
    // A stage's first event carries the share of the stages before it, its last one includes its
    // own: 0/9 and then 1/9 for stage 0.
    EXPECT_EQ(events[0]["progress"], 0.0);
    EXPECT_EQ(events[1]["progress"], 1.0 / 9);
    // The stage's own report lands inside its share: (0.5 + 3) / 9.
    EXPECT_EQ(events[7]["stage"], "transcribe");
    // Stages 0 to 2 take events 0 to 5 and transcribe opens with event 6, so its own report is
    // event 7. Compared with DOUBLE_EQ because the two sides may round differently.
    EXPECT_DOUBLE_EQ(events[7]["progress"].get<double>(), 3.5 / 9);
    const auto& last = events.back();
    EXPECT_EQ(last["stage"], "cleanup");
    EXPECT_EQ(last["stage_label"], "Done");
    // One past the last stage, whose index is 8. The closing event therefore shows index and total
    // as equal.
    EXPECT_EQ(last["stage_index"], 9);
    EXPECT_EQ(last["total_stages"], 9);
    EXPECT_EQ(last["status"], "completed");

    auto stored = store::job::get(db(), job.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, "completed");
    EXPECT_EQ(stored->progress, 1.0);
    // Stored paths are relative to the artifacts root. The transcript sits directly under the
    // video, the candidates under the job's own folder.
    EXPECT_EQ(stored->artifacts.at("transcript"), job.video_id + "/transcript.json");
    EXPECT_EQ(stored->artifacts.at("candidates"), job.video_id + "/jobs/" + job.id + "/candidates.json");
    // render reported no clip rendered: skipped.
    EXPECT_EQ(timings(job.id)["render"], "skipped");
    EXPECT_EQ(timings(job.id)["transcribe"], "completed");
    // Cleanup removed both working sound files.
    EXPECT_FALSE(fs::exists(dirs().audio / (job.video_id + ".audio.wav")));

    const auto shown = rec_.notifier->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Your clips are ready");
    // The count comes from the clip row that score inserted, not from render, which returned 0.
    // The title appears without its outer spaces.
    EXPECT_EQ(shown[0].body, "Vorlane made 1 clip from “Interview”.");
    EXPECT_FALSE(config::cancel::active());
}

// Detect is stage 5, so the closing event must stay at 5/9, the share of the stages that finished,
// and carry an error message the user can read.
TEST_F(PipelineRun, FailingStageEndsTheRunWithItsEventTimingAndNotification) {
    w_.detect = [](const pipeline::StageRunner&, const pipeline::StageProgress&) -> Result<void> {
        return unexpected(Error::detect("model answered nothing"));
    };
    const auto job = make_job();
    run(job);

    const auto events = progress_events();
    const auto& last = events.back();
    EXPECT_EQ(last["status"], "failed");
    EXPECT_EQ(last["stage"], "detect");
    EXPECT_EQ(last["stage_index"], 5);
    EXPECT_DOUBLE_EQ(last["progress"].get<double>(), 5.0 / 9);
    EXPECT_FALSE(last["error"]["message"].get<std::string>().empty());

    auto stored = store::job::get(db(), job.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, "failed");
    ASSERT_TRUE(stored->error_message);
    EXPECT_EQ(timings(job.id)["detect"], "failed");
    // Asked with count(), since the stages after the failed one must have no row at all, not even
    // a skipped one.
    EXPECT_EQ(timings(job.id).count("score"), 0u);
    // A failure leaves the working files for the next run (cleanup did not run).
    EXPECT_TRUE(fs::exists(dirs().audio / (job.video_id + ".audio.wav")));

    const auto shown = rec_.notifier->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Clip generation failed");
    // The text names the stage by its label, not by the id "detect".
    EXPECT_THAT(shown[0].body, HasSubstr("at “Detecting key moments”."));
}

// An empty std::function stands for a stage the job schedules but nobody carries out. The run has
// to fail at that stage instead of passing over it and reporting a job without results as
// completed.
TEST_F(PipelineRun, StageOfThisBuildWithoutWorkerFailsInsteadOfSucceeding) {
    w_.detect = nullptr;
    const auto job = make_job();
    run(job);
    auto stored = store::job::get(db(), job.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, "failed");
    EXPECT_EQ(progress_events().back()["stage"], "detect");
}

TEST_F(PipelineRun, CancelDuringAStageMarksCancelledWithoutClosingEventOrNotification) {
    // Captured by reference because the stub is installed before the job exists; the id is filled
    // in before run() calls the stub.
    std::string id;
    w_.diarize = [&id](const pipeline::StageRunner&, const pipeline::StageProgress&, const fs::path&) -> Result<void> {
        // The cancel is requested before the error is returned. That order lets the run recognise
        // the failure as a result of the cancel and store "cancelled" instead of "failed".
        config::cancel::request(id);
        return unexpected(Error::diarize("killed"));  // the child died of the cancel
    };
    const auto job = make_job();
    id = job.id;
    run(job);

    auto stored = store::job::get(db(), job.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, "cancelled");
    // The last event is still the one from the running stage: a cancelled run sends no closing
    // event.
    EXPECT_EQ(progress_events().back()["status"], "running");
    EXPECT_TRUE(rec_.notifier->shown().empty());
    EXPECT_FALSE(config::cancel::active());
}

TEST_F(PipelineRun, RerunOfAFinishedJobSkipsWhatExists) {
    const auto job = make_job();
    run(job);
    // Both recordings are emptied so that what follows describes the second run alone.
    log_->clear();
    rec_.sink->clear();
    run(job);
    // Cleanup removed the sound files, so only extraction and the render run again.
    EXPECT_THAT(*log_, ElementsAre("extract_audio", "render"));
    const auto t = timings(job.id);
    EXPECT_EQ(t.at("transcribe"), "completed");  // a skipped row never replaces a real one
    auto stored = store::job::get(db(), job.id);
    EXPECT_EQ(stored->status, "completed");
}

// Stops a run after five stages without an outcome, applies the start-up step that pauses it, and
// then starts it for real. The resumed run must continue from the files and rows the first part
// left.
TEST_F(PipelineRun, RunInterruptedByExitIsPausedAtStartAndResumesWithTheMissingStages) {
    // The first run ends mid-way: the process is killed during detection.
    w_.detect = [](const pipeline::StageRunner&, const pipeline::StageProgress&) -> Result<void> {
        return unexpected(Error::detect("process killed"));
    };
    const auto job = make_job();
    ASSERT_TRUE(config::cancel::try_begin(job.id));
    auto stages = ::vorlane::pipeline::stages_for_job(job.kind, job.pipeline_config);
    // Emulate the kill: run until detect without recording an outcome.
    {
        // The runner is used directly because run_job would record an outcome, and a killed
        // process does not get that far.
        const pipeline::StageRunner runner(state_.handle, db(), job, dirs(), stages->size(), w_);
        ASSERT_TRUE(store::job::mark_running(db(), job.id, "source_prep", 0));
        // Indexes 0 to 4 are source_prep to diarize. The row is then marked as running detect at
        // 5/9, the state in which a kill during detection leaves it.
        for (std::size_t i = 0; i < 5; ++i) ASSERT_TRUE(runner.run(i, (*stages)[i]));
        ASSERT_TRUE(store::job::mark_running(db(), job.id, "detect", 5.0 / 9));
    }
    // The slot lives in the process and would be gone after a restart, so it is freed by hand.
    // Otherwise start_pipeline below would be refused.
    config::cancel::end(job.id);
    // Start-up pauses what was running.
    ASSERT_EQ(*store::job::mark_interrupted(db()), 1u);
    EXPECT_EQ(store::job::get(db(), job.id)->status, "paused");

    // Puts the working detect stub back before the resumed run gets its copy of the table.
    stub_workers();
    log_->clear();
    ASSERT_TRUE(pipeline::start_pipeline(state_.handle, db(), state_.data_dir, job.id, w_));
    wait_for_worker_end();
    EXPECT_EQ(store::job::get(db(), job.id)->status, "completed");
    // Unlike in the rerun of a finished job, extract_audio is missing here: cleanup had not run,
    // so the sound files were still there and the stage was skipped.
    EXPECT_THAT(*log_, ElementsAre("detect", "score", "render"));
}

// The proxy stub keeps the worker busy inside its first stage while two more starts are tried. The
// stub uses local variables by reference, so each way out of the test after the start has to
// release the worker and wait for it.
TEST_F(PipelineRun, SecondStartWhileTheWorkerRunsIsRefused) {
    std::atomic<bool> release{false};
    std::atomic<bool> entered{false};
    w_.prepare_local_proxy = [&](const pipeline::ProgressFn&, std::string_view stem, const fs::path&,
                                 const fs::path& dir, auto) -> Result<fs::path> {
        entered = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return dir / (std::string(stem) + ".mp4");
    };
    const auto job = make_job();
    const auto other = make_job();
    ASSERT_TRUE(pipeline::start_pipeline(state_.handle, db(), state_.data_dir, job.id, w_));
    // FAIL returns from the test at once, so the worker is released and awaited first; it would
    // otherwise go on reading release and entered after they are gone.
    if (!vorlane::test::eventually([&] { return entered.load(); })) {
        release = true;
        wait_for_worker_end();
        FAIL() << "the worker never reached the proxy";
    }
    auto again = pipeline::start_pipeline(state_.handle, db(), state_.data_dir, job.id, w_);
    ASSERT_FALSE(again);
    // The same busy error is given even though the job asking is the one that runs. The next line
    // checks that a different job is turned away too.
    EXPECT_EQ(again.error().msg()->key, "error.busy.anotherJob");
    EXPECT_FALSE(pipeline::start_pipeline(state_.handle, db(), state_.data_dir, other.id, w_));
    release = true;
    wait_for_worker_end();
}

// The worker gives the run slot back before it records the outcome. A second
// start of the same job in that gap waits until the outcome is in the row and
// only then runs, so its "running" row is never overwritten with the first
// run's outcome. The database is held while the worker stands in the gap, so
// the outcome cannot be recorded yet: the start is seen waiting for the
// worker instead of slipping in.
TEST_F(PipelineRun, SecondStartBetweenSlotReleaseAndOutcomeWaitsForTheOutcome) {
    // Stops the worker inside emit() at the event that ends cleanup, the point just before it
    // gives the slot back. Other events return before the mutex is touched.
    struct GateSink : events::EventSink {
        std::mutex mutex;
        std::condition_variable changed;
        bool reached = false;
        // Stays true once set, so the second run passes the same event without stopping.
        bool go = false;
        void emit(std::string_view, std::string_view payload) override {
            const auto event = nlohmann::json::parse(payload);
            // Progress 1.0 is 9/9, which singles out the end of cleanup from its start at 8/9. The
            // status "running" excludes the closing event, which names the same stage.
            if (event["stage"] != "cleanup" || event["status"] != "running" || event["progress"] != 1.0) return;
            std::unique_lock lock(mutex);
            reached = true;
            changed.notify_all();
            changed.wait(lock, [&] { return go; });
        }
    };
    auto gate = std::make_shared<GateSink>();
    // The gate replaces the recording sink, but the notifier is still the recorder's, so the
    // closing notifications can be counted below.
    const events::AppHandle app{gate, rec_.notifier};
    const auto job = make_job();
    ASSERT_TRUE(pipeline::start_pipeline(app, db(), state_.data_dir, job.id, w_));
    {
        std::unique_lock lock(gate->mutex);
        // Waits until the worker stands at the gate. The time limit turns a run that does not get
        // there into a failure instead of a hang.
        ASSERT_TRUE(gate->changed.wait_for(lock, vorlane::test::kHangGuard, [&] { return gate->reached; }));
    }
    // Declared outside the block that holds the database. The destructor of a future from
    // std::async waits for its task, and that task cannot finish while the database is locked.
    std::future<Result<void>> again;
    {
        // Must be taken before the gate opens. In the other order the worker could write its
        // outcome first, and the gap under test would be gone.
        db::Conn held = db().lock();
        {
            std::lock_guard lock(gate->mutex);
            // Set under the mutex so that the change cannot fall between the worker's check of go
            // and its going to sleep, which would lose the wake-up.
            gate->go = true;
        }
        gate->changed.notify_all();
        // The slot is free, the outcome not yet written.
        ASSERT_TRUE(vorlane::test::eventually([] { return !config::cancel::active(); }));
        again = std::async(std::launch::async, [&] {
            return pipeline::start_pipeline(app, db(), state_.data_dir, job.id, w_);
        });
        bool waiting = false;
        // Polls for up to 2000 times 5 ms, about ten seconds. The mutex is released before each
        // pause so that the starting thread can register itself as waiting.
        for (int i = 0; i < 2000 && !waiting; ++i) {
            {
                auto& running = router::detail::running_ids();
                std::lock_guard lock(running.mutex);
                waiting = running.waiting == 1;
            }
            if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // EXPECT, so that the test goes on to release the database and collect the second start
        // even when this fails.
        EXPECT_TRUE(waiting) << "the start did not wait for the worker in the gap";
    }
    // By now the database is free: the first outcome can be written, and after that the waiting
    // start can go ahead.
    const Result<void> second = again.get();
    ASSERT_TRUE(second) << second.error().technical_text();
    // Both runs end, each with its closing notification.
    for (int i = 0; i < 3000 && rec_.notifier->shown().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(rec_.notifier->shown().size(), 2u);
    wait_for_worker_end();
    EXPECT_EQ(store::job::get(db(), job.id)->status, "completed");
}

// --- the runner's rules ------------------------------------------------------------

TEST_F(PipelineRun, TranscriptFileWithoutRowIsIndexedAndSkipped) {
    const auto job = make_job();
    touch(config::artifacts::path(*config::ids::VideoId::parse(job.video_id), config::artifacts::ArtifactKind::Transcript),
          R"({"version":1,"language":"de","segments":[]})");
    // Used without a claimed slot: run() on the runner carries out a single stage, and index 3 of
    // 9 is the place transcribe has in a clip job.
    const pipeline::StageRunner runner(state_.handle, db(), job, dirs(), 9, w_);
    auto skipped = runner.run(3, {"transcribe", "Transcribing speech"});
    ASSERT_TRUE(skipped) << skipped.error().technical_text();
    // The outer value says that the stage did not fail, the inner one that it was skipped. The
    // empty log confirms that the transcribe stub was not called.
    EXPECT_TRUE(*skipped);
    EXPECT_TRUE(log_->empty());
    // Skipping has a side effect here: the runner reads the file found on disk and adds the
    // missing database row.
    EXPECT_TRUE(*store::transcript::exists(db(), job.video_id));
}

// One runner on a transcription job meets three errors: a source file that is not there, a stage
// that belongs to clip jobs, and an unknown id. “Render” with a capital letter shows that stage
// ids are matched by exact case.
TEST_F(PipelineRun, ErrorsOfTheRunner) {
    auto transcription = store::job::create_transcription(
        db(), domain::MediaSourceInput{domain::MediaSourceFile{.path = "/nowhere/moved.mp3", .file_name = "moved.mp3"}});
    ASSERT_TRUE(transcription);
    const pipeline::StageRunner runner(state_.handle, db(), *transcription, dirs(), 5, w_);
    struct Case {
        std::string_view stage;
        std::string_view text;
    };
    for (const Case& c : {Case{"fetch_media", "File not found: /nowhere/moved.mp3"},
                          Case{"detect", "clip stage scheduled on a transcribe job"},
                          Case{"Render", "unknown pipeline stage: Render"}}) {
        auto r = runner.run(0, {c.stage, "x"});
        ASSERT_FALSE(r) << c.stage;
        EXPECT_THAT(r.error().technical_text(), HasSubstr(c.text)) << c.stage;
    }
}

// The wanted pair is start and length, not start and end: 10 to 40 gives (10, 30). An empty result
// means that no section is cut out.
TEST(Section, Table) {
    struct Case {
        std::array<double, 2> range;
        std::optional<double> duration;
        std::optional<std::pair<double, double>> want;
    };
    // 0 to 599.7 of 600 is close enough to the whole video to give none, while a start at 0.6 is
    // not and gives 600 - 0.6 = 599.4. A span of 0.4 seconds is too short, an unknown duration
    // still allows a section, and a start of -5 is raised to 0, leaving a length of 30.
    const Case cases[] = {
        {{0, 599.7}, 600, std::nullopt},
        {{0.6, 600}, 600, std::make_pair(0.6, 599.4)},
        {{10, 10.4}, std::nullopt, std::nullopt},
        {{10, 40}, std::nullopt, std::make_pair(10.0, 30.0)},
        {{-5, 30}, 600, std::make_pair(0.0, 30.0)},
    };
    for (const auto& c : cases) {
        const auto got = pipeline::section_of(c.range, c.duration);
        // Has to be an ASSERT: the comparisons below dereference both optionals.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.range[0] << "-" << c.range[1];
        if (got) {
            EXPECT_DOUBLE_EQ(got->first, c.want->first);
            EXPECT_DOUBLE_EQ(got->second, c.want->second);
        }
    }
}

// The limit counts characters, not bytes, and includes the ellipsis. With limit 5, "abc def" is
// cut to "abc " and loses the trailing space before the ellipsis is added; six umlauts with limit
// 4 keep three, although each takes two bytes. Text that fits is returned unchanged.
TEST(Truncate, Table) {
    EXPECT_EQ(pipeline::truncate("abc", 3), "abc");
    EXPECT_EQ(pipeline::truncate("abc def", 5), "abc\u2026");
    EXPECT_EQ(pipeline::truncate("äöüäöü", 4), "äöü\u2026");
    const std::string ts = pipeline::now_ts();
    // 19 characters for date and time down to the second, the point at index 19, then three digits
    // for the fraction.
    ASSERT_EQ(ts.size(), 23u) << ts;
    EXPECT_EQ(ts[19], '.');
}

// --- notification -----------------------------------------------------------------

TEST_F(PipelineRun, NotificationTexts) {
    // Sixty letters exceed the title limit: the text below keeps 47 and adds the ellipsis, 48
    // characters in all.
    const auto job = make_job(kConfig, std::string(60, 'a'));
    exec_clip(job);
    pipeline::notify_job_done(state_.handle, db(), job.video_id, job.id, domain::JobKind::GetClips, {});
    // No video has this id, so there is no title to quote and the text falls back to “your video”.
    // The rerun kind changes the heading to “Rerun failed”.
    pipeline::notify_job_done(state_.handle, db(), "00000000-0000-4000-8000-000000000000", job.id,
                              domain::JobKind::RerunGetClips,
                              pipeline::Outcome{.success = false,
                                                .failed_stage = "faces",
                                                .message = UserMessage{i18n::Msg("error.internal"), true}});
    // Switched after the first two notifications, because their texts are chosen when they are
    // sent and are checked in English below.
    i18n::set_current_locale(i18n::Locale::De);
    pipeline::notify_job_done(state_.handle, db(), job.video_id, job.id, domain::JobKind::Transcribe,
                              pipeline::Outcome{.success = false, .failed_stage = "faces", .message = {}});
    const auto shown = rec_.notifier->shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].body, "Vorlane made 1 clip from “" + std::string(47, 'a') + "\u2026”.");
    EXPECT_EQ(shown[1].title, "Rerun failed");
    EXPECT_THAT(shown[1].body, HasSubstr("your video at “Detecting faces”"));
    EXPECT_THAT(shown[1].body, HasSubstr("contact support ("));
    EXPECT_THAT(shown[2].body, HasSubstr(i18n::Msg("notify.stage.faces").render(i18n::Locale::De)));
}

// --- job commands ------------------------------------------------------------------

TEST_F(PipelineRun, CreateJobRowsAndBusyRefusal) {
    // An export takes the same slot as a job, so a new job is refused while it runs.
    ASSERT_TRUE(config::cancel::try_begin("export:x"));
    auto refused = call(router_, "create_job", {{"input", nlohmann::json::parse(std::string(R"({"source":{"type":"url","url":"https://e.x/v","title":"t","duration_secs":120,"width":1,"height":1,"fps":1,"thumbnail_url":"","extractor":"e"},"pipeline_config":)") + std::string(kConfig) + "}")}});
    ASSERT_TRUE(refused.handled);
    EXPECT_FALSE(refused.reply.ok);
    // The refusal has to come before anything is stored: not even a video row may remain.
    EXPECT_EQ(count("SELECT COUNT(*) FROM video"), 0);
    EXPECT_TRUE(call(router_, "get_running_job").reply.value.is_null());  // an export is no job
    config::cancel::end("export:x");

    auto made = call(router_, "create_job", {{"input", nlohmann::json::parse(std::string(R"({"source":{"type":"url","url":"https://e.x/v","title":"t","duration_secs":120,"width":1,"height":1,"fps":1,"thumbnail_url":"","extractor":"e"},"pipeline_config":)") + std::string(kConfig) + "}")}});
    ASSERT_TRUE(made.reply.ok) << made.reply.value.dump();
    // A source from the web starts without a local file, and its empty thumbnail address is stored
    // as NULL. A file source, checked below, is its own local copy from the start.
    EXPECT_EQ(count("SELECT COUNT(*) FROM video WHERE thumbnail_path IS NULL AND local_path IS NULL"), 1);
    const auto file_job = make_job();
    EXPECT_EQ(count("SELECT COUNT(*) FROM video WHERE id = ?1 AND local_path = source_path", {file_job.video_id}), 1);
}

// The stored range is changed to 120 to 300 and the caller passes 0 to 30, so the result shows
// which one wins: the rerun keeps the range of the earlier clip job. A video without such a job
// gives an error.
TEST_F(PipelineRun, RerunTakesTheNewestClipJobsRange) {
    const auto first = make_job();
    exec("UPDATE job SET pipeline_config = json_set(pipeline_config, '$.range', json('[120,300]')), "
         "created_at = '2026-01-01 00:00:00' WHERE id = ?1",
         {first.id});
    auto config = *json::read_text<domain::PipelineConfig>(kConfig);
    config.range = {0, 30};
    auto rerun = job::create_rerun_job(db(), first.video_id, config);
    ASSERT_TRUE(rerun) << rerun.error().technical_text();
    EXPECT_EQ(rerun->kind, domain::JobKind::RerunGetClips);
    EXPECT_EQ(rerun->pipeline_config->range, (std::array<double, 2>{120, 300}));

    auto none = job::create_rerun_job(db(), "00000000-0000-4000-8000-000000000000", config);
    ASSERT_FALSE(none);
    EXPECT_THAT(none.error().technical_text(), HasSubstr("no prior clip job for video: "));
}

// Deletion is refused in two cases, while the job itself holds the slot and while one of its clips
// is being exported. Once the slot is free, it removes the clip file and the job's artifact folder
// along with the row.
TEST_F(PipelineRun, DeleteJob) {
    const auto job = make_job();
    ASSERT_TRUE(config::cancel::try_begin(job.id));
    auto running = job::delete_job(db(), state_.data_dir, job.id);
    ASSERT_FALSE(running);
    EXPECT_EQ(running.error().msg()->key, "error.busy.runProcessing");
    config::cancel::end(job.id);

    exec_clip(job);
    // The export slot carries the clip's id, not the job's, so the delete has to look through the
    // clips of the job to notice it.
    ASSERT_TRUE(config::cancel::try_begin("export:" + clip_id_));
    EXPECT_FALSE(job::delete_job(db(), state_.data_dir, job.id));  // its clip is being exported
    config::cancel::end("export:" + clip_id_);

    const fs::path clip_file = state_.data_dir / "clips" / job.video_id / (clip_id_ + ".mp4");
    touch(clip_file);
    touch(config::artifacts::job_dir(*config::ids::VideoId::parse(job.video_id), *config::ids::JobId::parse(job.id)) / "candidates.json");
    ASSERT_TRUE(job::delete_job(db(), state_.data_dir, job.id));
    EXPECT_FALSE(fs::exists(clip_file));
    EXPECT_FALSE(fs::exists(config::artifacts::job_dir(*config::ids::VideoId::parse(job.video_id), *config::ids::JobId::parse(job.id))));
    auto gone = job::delete_job(db(), state_.data_dir, job.id);
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().is(Error::Kind::Db));  // the first read fails, not "Job not found"
}

// The stage list is built from the stored job, so the kind decides its length: five stages for a
// transcription against nine for the clip job above. The source path need not exist for that.
TEST_F(PipelineRun, PipelineStagesOfAStoredJob) {
    auto transcription = store::job::create_transcription(
        db(), domain::MediaSourceInput{domain::MediaSourceFile{.path = "/a.mp3", .file_name = "a.mp3"}});
    auto stages = call(router_, "get_pipeline_stages", {{"jobId", transcription->id}});
    ASSERT_TRUE(stages.reply.ok);
    EXPECT_EQ(stages.reply.value.size(), 5u);
    EXPECT_EQ(stages.reply.value[0].dump(), R"({"id":"fetch_media","label":"Preparing media"})");
}

// --- storage -----------------------------------------------------------------------

TEST_F(PipelineRun, StorageUsageAndClearing) {
    const fs::path root = state_.data_dir;
    // A data folder without a cache is no error: nothing is freed and nothing is listed.
    auto empty = storage::clear(root);
    EXPECT_EQ(empty.freed_bytes, 0u);
    EXPECT_TRUE(empty.cleared.empty());

    // The three sizes differ, so a file counted under the wrong heading shows up in the sums.
    touch(root / "cache" / "audio" / "a.wav", std::string(1000, 'a'));
    touch(root / "cache" / "proxies" / "p.mp4", std::string(300, 'p'));
    touch(root / "clips" / "c.mp4", std::string(200, 'c'));
    const auto usage = storage::usage(root);
    EXPECT_EQ(usage.proxies_bytes, 300u);
    EXPECT_EQ(usage.clips_bytes, 200u);
    // Just the audio counts as clearable. Proxies and clips are reported under their own headings
    // and survive clear_cache.
    EXPECT_EQ(usage.clearable_bytes, 1000u);
    EXPECT_EQ(usage.total_bytes, usage.other_bytes + usage.proxies_bytes + usage.clips_bytes + usage.database_bytes);

    // Any holder of the slot blocks clearing, since a running job may be using these files. The
    // audio file must still be there after the refusal.
    ASSERT_TRUE(config::cancel::try_begin("some-job"));
    auto busy = call(router_, "clear_cache");
    EXPECT_FALSE(busy.reply.ok);
    EXPECT_TRUE(fs::exists(root / "cache" / "audio" / "a.wav"));
    config::cancel::end("some-job");

    auto cleared = call(router_, "clear_cache");
    ASSERT_TRUE(cleared.reply.ok) << cleared.reply.value.dump();
    EXPECT_EQ(cleared.reply.value.dump(), R"({"freed_bytes":1000,"cleared":["audio"]})");
    EXPECT_FALSE(fs::exists(root / "cache" / "audio"));
    EXPECT_TRUE(fs::exists(root / "cache" / "proxies" / "p.mp4"));
    // The command must not leave the run slot taken, or the next job could not start.
    EXPECT_FALSE(config::cancel::active());

    cleanup::run(root / "cache" / "audio", "gone");  // missing files: silent
    // The expected text is fixed, so this line holds on a 64-bit x86 Linux build.
    EXPECT_EQ(call(router_, "about_info").reply.value["platform"], "linux-x86_64");
}

}  // namespace
}  // namespace vorlane::commands
