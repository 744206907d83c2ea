// The guards of the thread-starting commands, with stub work, and the
// errors of asynchronous tasks that could not finish.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "config/cancel.h"
#include "router/command.h"
#include "router/join_failure.h"
#include "router/task_pool.h"
#include "router/thread_start.h"
#include "support/router_call.h"
#include "support/testkit.h"

namespace vorlane::router::test {
namespace {

using namespace std::chrono_literals;
using vorlane::test::call;
using vorlane::test::Called;
using vorlane::test::eventually;

// Lets a stub thread run until the test opens the gate.
struct Gate {
    // Guards the three flags below; they are written and tested only with it held.
    std::mutex mutex;
    std::condition_variable cv;
    // The flags go from false to true and are never reset, so a gate serves one run. A second
    // worker on a used gate would pass straight through, which is why the tests make a new one for
    // each run.
    bool open = false;
    bool entered = false;
    bool finished = false;

    // Called by the worker. It reports its arrival before it blocks, so a test past wait_entered()
    // knows the work is running and stays so until release(). This wait has no time limit.
    void enter_and_wait() {
        std::unique_lock lock(mutex);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    // Gives up after 10 s with a fatal failure, which returns from this helper but lets the test
    // go on.
    void wait_entered() {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return entered; }));
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    // Notifies with the mutex held: the waiting test can't return from wait_done(), and so can't
    // destroy the gate, before notify_all() has finished.
    void done() {
        std::lock_guard lock(mutex);
        finished = true;
        cv.notify_all();
    }
    void wait_done() {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return finished; }));
    }
};

// Prepares a thread that waits at the gate; counts the preparations.
PrepareFn gated(Gate& gate, int& prepared) {
    // Gate and counter are captured by reference and must outlive the worker. The counter is a
    // plain int, which the tests read once start_guarded has returned.
    return [&gate, &prepared](ThreadGuards&) -> Result<std::optional<ThreadWork>> {
        ++prepared;
        return ThreadWork([&gate](ThreadGuards& g) {
            gate.enter_and_wait();
            // The regular end steps: the work gives back slot and flag itself, before it signals
            // done().
            g.release_slot();
            g.clear_flag();
            gate.done();
        });
    };
}

// Reduces a result to one string for comparison: "(success)", the message key of a Busy error, or
// the technical text of any other error, so a mismatch shows what really happened.
std::string busy_key(const Result<void>& r) {
    if (r) return "(success)";
    if (!r.error().is(Error::Kind::Busy) || r.error().msg() == nullptr) return r.error().technical_text();
    return r.error().msg()->key;
}

// The run slot is shared by the whole process, not owned by a test. Whatever a test leaves in it
// is ended here, or the next test's start would be refused.
class ThreadStart : public ::testing::Test {
protected:
    void TearDown() override {
        if (auto holder = config::cancel::active()) config::cancel::end(*holder);
    }
};

TEST_F(ThreadStart, AFlagThatAnswersNullStartsOneRun) {
    AssetsState assets;
    CalibrationState calibration;
    const StartRules cases[] = {rules::download_assets(assets), rules::run_calibration(calibration)};
    for (const StartRules& r : cases) {
        Gate gate;
        int prepared = 0;
        ASSERT_TRUE(start_guarded(r, gated(gate, prepared)));
        gate.wait_entered();
        EXPECT_TRUE(r.flag->load());
        // The second call answers success and prepares nothing.
        EXPECT_EQ(busy_key(start_guarded(r, gated(gate, prepared))), "(success)");
        EXPECT_EQ(prepared, 1);
        gate.release();
        gate.wait_done();
        // Waits until both are free, since the next case needs the same slot.
        EXPECT_TRUE(eventually([&] { return !r.flag->load() && !config::cancel::active(); }));
    }
}

// The first run holds the slot as well as the flag, yet the second call gets the flag's own key,
// such as error.busy.export, and not error.busy.anotherJob. The flag is therefore looked at before
// the slot.
TEST_F(ThreadStart, AFlagThatFailsWhileSet) {
    EditorAnalysisState editor;
    ExportState exporting;
    const std::pair<StartRules, std::string> cases[] = {
        {rules::run_editor_analysis(editor, "v1"), "error.busy.faceAnalysis"},
        {rules::export_clip(exporting, "c1"), "error.busy.export"},
    };
    for (const auto& [r, key] : cases) {
        Gate gate;
        int prepared = 0;
        ASSERT_TRUE(start_guarded(r, gated(gate, prepared)));
        gate.wait_entered();
        EXPECT_EQ(busy_key(start_guarded(r, gated(gate, prepared))), key);
        EXPECT_EQ(prepared, 1);
        EXPECT_TRUE(r.flag->load()) << "the running work keeps its flag";
        gate.release();
        gate.wait_done();
        EXPECT_TRUE(eventually([&] { return !r.flag->load() && !config::cancel::active(); }));
    }
}

// The slot is taken directly, without a worker, so the flags are free and the slot alone causes
// each refusal. A start that had set its flag before it failed to get the slot must clear it
// again, or that command would stay busy for good.
TEST_F(ThreadStart, AHeldRunSlotRefusesAndClearsTheFlag) {
    EditorAnalysisState editor;
    ExportState exporting;
    CalibrationState calibration;
    ASSERT_TRUE(config::cancel::try_begin("job-1"));
    const std::pair<StartRules, std::string> cases[] = {
        {rules::run_calibration(calibration), "error.busy.anotherJob"},
        {rules::run_editor_analysis(editor, "v1"), "error.busy.anotherJob"},
        {rules::export_clip(exporting, "c1"), "error.busy.anotherJob"},
        {rules::start_pipeline("job-2"), "error.busy.anotherJob"},
        {rules::install_update(), "error.busy.somethingRunning"},
    };
    for (const auto& [r, key] : cases) {
        Gate gate;
        int prepared = 0;
        EXPECT_EQ(busy_key(start_guarded(r, gated(gate, prepared))), key);
        // The slot is claimed before the preparation runs, so a refused start does none of its
        // work.
        EXPECT_EQ(prepared, 0);
        // A rule may come without a flag.
        if (r.flag) {
            EXPECT_FALSE(r.flag->load()) << key;
        }
        EXPECT_EQ(config::cancel::active(), "job-1") << "the slot keeps its holder";
    }
    // Once the job gives the slot back, the same call goes through.
    config::cancel::end("job-1");
    Gate gate;
    int prepared = 0;
    ASSERT_TRUE(start_guarded(rules::run_editor_analysis(editor, "v1"), gated(gate, prepared)));
    gate.wait_entered();
    // The holder's id joins the kind of work and its argument: "v1" gives "editor-analysis:v1", as
    // "c1" gives "export:c1" for an export.
    EXPECT_EQ(config::cancel::active(), "editor-analysis:v1");
    gate.release();
    gate.wait_done();
    EXPECT_TRUE(eventually([&] { return !editor.running->load() && !config::cancel::active(); }));
}

// The holder's id makes no difference to an install: even "update:install" in the slot leads to
// the refusal. The test leaves the slot held, and TearDown ends it.
TEST_F(ThreadStart, InstallingRefusesWhileTheSlotIsHeldEvenByItself) {
    ASSERT_TRUE(config::cancel::try_begin("update:install"));
    Gate gate;
    int prepared = 0;
    EXPECT_EQ(busy_key(start_guarded(rules::install_update(), gated(gate, prepared))), "error.busy.somethingRunning");
}

// Both starts use the same id, and cancel::end() frees the slot by id. A refused start that
// cleaned up after itself that way would free the slot of the running worker, so the holder is
// checked again after the refusal.
TEST_F(ThreadStart, ASecondWorkerForTheSameJobIsRefused) {
    Gate gate;
    int prepared = 0;
    ASSERT_TRUE(start_guarded(rules::start_pipeline("job-1"), gated(gate, prepared)));
    gate.wait_entered();
    EXPECT_EQ(busy_key(start_guarded(rules::start_pipeline("job-1"), gated(gate, prepared))), "error.busy.anotherJob");
    EXPECT_EQ(config::cancel::active(), "job-1") << "the refusal leaves the running job's claim alone";
    gate.release();
    gate.wait_done();
    // The register of running jobs is not left with the slot: here, where
    // the work does not leave it itself, only as the thread ends.
    EXPECT_TRUE(eventually([] {
        auto& running = detail::running_ids();
        std::lock_guard lock(running.mutex);
        return !config::cancel::active() && running.ids.empty();
    }));
    // After it ended the job can run again.
    Gate again;
    ASSERT_TRUE(start_guarded(rules::start_pipeline("job-1"), gated(again, prepared)));
    again.wait_entered();
    again.release();
    again.wait_done();
}

// Starts of a job whose cancelled worker is still ending wait for it, and
// then one of them runs and the other is refused: never two workers for one
// job. A start while the worker runs on uncancelled is refused at once.
TEST_F(ThreadStart, AStartAfterACancelWaitsForTheCancelledWorkerAndRunsOnce) {
    // Atomic because workers and starting threads touch them at the same time. inside counts the
    // workers now in the work, most keeps the highest such count, and prepared counts the
    // preparations.
    std::atomic<int> inside{0}, most{0}, prepared{0};
    const auto counted = [&](Gate& gate) -> PrepareFn {
        return [&](ThreadGuards&) -> Result<std::optional<ThreadWork>> {
            ++prepared;
            return ThreadWork([&](ThreadGuards& g) {
                const int now = ++inside;
                // Raises most to now unless it is already as high; a failed exchange reloads seen
                // and the test is repeated. With most at 1, a worker that gets now = 2 stores 2,
                // while one that gets now = 1 writes nothing.
                for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
                }
                gate.enter_and_wait();
                // The slot is free from here on while this worker still counts as inside. In that
                // gap only the register of running jobs can keep a second worker out, and most
                // would show it if it didn't.
                g.release_slot();
                --inside;  // the thread ends next, which leaves the register
                gate.done();
            });
        };
    };
    Gate first;
    ASSERT_TRUE(start_guarded(rules::start_pipeline("job-1"), counted(first)));
    first.wait_entered();
    EXPECT_EQ(busy_key(start_guarded(rules::start_pipeline("job-1"), counted(first))), "error.busy.anotherJob")
        << "refused at once while the worker runs on";

    // From here the same call behaves differently: with the worker cancelled, a start waits for
    // its end instead of being refused.
    ASSERT_TRUE(config::cancel::request("job-1"));
    Gate second;
    // Each result is written by one thread and read only after both joins, so they need no lock.
    Result<void> a, b;
    std::thread start_a([&] { a = start_guarded(rules::start_pipeline("job-1"), counted(second)); });
    std::thread start_b([&] { b = start_guarded(rules::start_pipeline("job-1"), counted(second)); });
    // Both starts must be waiting before the first worker is let go. Otherwise one could arrive
    // after its end, and the two would not compete for the job. The counter is read under the
    // register's mutex.
    EXPECT_TRUE(eventually([] {
        auto& running = detail::running_ids();
        std::lock_guard lock(running.mutex);
        return running.waiting == 2;
    })) << "both starts wait for the cancelled worker";
    first.release();
    start_a.join();
    start_b.join();
    // Exactly one start succeeds, but which one is left open, so the next check picks the loser: b
    // if a succeeded, otherwise a.
    EXPECT_NE(a.has_value(), b.has_value()) << busy_key(a) << " / " << busy_key(b);
    EXPECT_EQ(busy_key(a.has_value() ? b : a), "error.busy.anotherJob");
    second.wait_entered();
    EXPECT_EQ(config::cancel::active(), "job-1");
    EXPECT_FALSE(config::cancel::requested()) << "the new run starts without the earlier cancel";
    second.release();
    second.wait_done();
    // One preparation for the first worker and one for the winner; neither the early refusal nor
    // the loser adds to it.
    EXPECT_EQ(prepared.load(), 2);
    EXPECT_EQ(most.load(), 1) << "two workers ran for one job";
    // The register outlives the test, so "job-1" has to be gone from it before another test uses
    // that id.
    EXPECT_TRUE(eventually([] {
        auto& running = detail::running_ids();
        std::lock_guard lock(running.mutex);
        return running.ids.empty();
    }));
}

// Covers the two ways a start can end after its claim without a thread: the preparation fails, or
// it succeeds with no work to hand over.
TEST_F(ThreadStart, FailedOrEmptyPreparationLeavesNothingHeld) {
    ExportState exporting;
    EditorAnalysisState editor;
    // The plan is refused after the claim: the slot is released and the flag cleared.
    bool saw_guards = false;
    const Result<void> refused =
        start_guarded(rules::export_clip(exporting, "c1"), [&](ThreadGuards& g) -> Result<std::optional<ThreadWork>> {
            // Recorded inside the preparation, because flag and slot are to be held already while
            // the plan is made; after the refusal both are free again.
            saw_guards = g.holds_flag() && g.holds_slot() && config::cancel::active() == "export:c1";
            return unexpected(Error::invalid_input(i18n::Msg("error.export.noSegments")));
        });
    EXPECT_TRUE(saw_guards);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().msg()->key, "error.export.noSegments");
    EXPECT_FALSE(exporting.running->load());
    EXPECT_FALSE(config::cancel::active());

    // Nothing to analyse: success without a thread, nothing left set.
    const Result<void> nothing = start_guarded(rules::run_editor_analysis(editor, "v1"),
                                               [](ThreadGuards& g) -> Result<std::optional<ThreadWork>> {
                                                   // This preparation gives both back itself before it
                                                   // answers. The empty optional inside a successful
                                                   // result says that there is no work, which is
                                                   // different from an error.
                                                   g.release_slot();
                                                   g.clear_flag();
                                                   return std::optional<ThreadWork>();
                                               });
    EXPECT_TRUE(nothing);
    EXPECT_FALSE(editor.running->load());
    EXPECT_FALSE(config::cancel::active());
}

// The work calls neither release_slot() nor clear_flag(), so both must be freed by whatever runs
// it. An exception that left a thread's function would call std::terminate, so it has to be caught
// there too.
TEST_F(ThreadStart, WorkThatEndsWithoutItsEndStepsStillFreesBoth) {
    ExportState exporting;
    std::atomic<bool> ran{false};
    ASSERT_TRUE(start_guarded(rules::export_clip(exporting, "c1"), [&](ThreadGuards&) -> Result<std::optional<ThreadWork>> {
        return ThreadWork([&ran](ThreadGuards&) {
            // Set before the throw, so the wait below can't pass on a run that never reached its
            // work.
            ran = true;
            throw std::runtime_error("render blew up");
        });
    }));
    EXPECT_TRUE(eventually([&] { return ran.load() && !exporting.running->load() && !config::cancel::active(); }));
}

// for_command() gives an optional function that turns the cause into the command's error. The
// cause goes behind a fixed text: "boom" for probe_url becomes "yt-dlp task failed: boom".
TEST(JoinFailure, EachCommandFamilyHasItsKindAndText) {
    struct Case {
        const char* command;
        Error::Kind kind;
        std::string technical;
    };
    const Case cases[] = {
        {"probe_url", Error::Kind::YtDlp, "yt-dlp task failed: boom"},
        {"probe_media", Error::Kind::Ffprobe, "ffprobe task failed: boom"},
        {"probe_video", Error::Kind::Ffprobe, "ffprobe task failed: boom"},
        {"save_transcript", Error::Kind::Internal, "transcript task failed: boom"},
        {"get_filmstrip", Error::Kind::Ffmpeg, "filmstrip task failed: boom"},
        {"get_music_gain", Error::Kind::Ffmpeg, "music gain task failed: boom"},
        {"download_clips", Error::Kind::Io, "download task failed: boom"},
        {"clear_cache", Error::Kind::Io, "storage task failed: boom"},
        {"import_asset_from_source", Error::Kind::Internal, "library import task failed: boom"},
        {"test_openai_api_key", Error::Kind::Internal, "the check could not be run: boom"},
        {"support_unread_count", Error::Kind::Internal, "the request could not be run: boom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        auto fn = join_failure::for_command(c.command);
        ASSERT_TRUE(fn);
        const Error e = (*fn)("boom");
        EXPECT_EQ(e.kind(), c.kind);
        // An Io error carries its text in the nested io error, with the kind Other; the other
        // kinds give it through text().
        if (c.kind == Error::Kind::Io) {
            ASSERT_NE(e.io_error(), nullptr);
            EXPECT_EQ(e.io_error()->kind, IoKind::Other);
            EXPECT_EQ(e.io_error()->description, c.technical);
        } else {
            EXPECT_EQ(e.text(), c.technical);
        }
    }
    EXPECT_FALSE(join_failure::for_command("check_for_update"));  // no blocking task
    EXPECT_FALSE(join_failure::for_command("list_videos"));
}

// The handler throws on a pool thread, and the caller still gets a handled reply: not ok, with an
// object that has a message. The handler ignores its arguments, so the address is never fetched.
TEST(JoinFailure, AnAsyncTaskThatThrowsAnswersWithItsError) {
    TaskPool pool(2);
    Router router;
    add_async(router, pool, "probe_url", [](const Args&) -> Outcome { throw std::runtime_error("worker died"); },
              join_failure::yt_dlp);
    const Called c = call(router, "probe_url", {{"url", "https://example.invalid/v"}});
    ASSERT_TRUE(c.handled);
    EXPECT_FALSE(c.reply.ok);
    EXPECT_TRUE(c.reply.value.is_object());
    EXPECT_TRUE(c.reply.value.contains("message"));
}

}  // namespace
}  // namespace vorlane::router::test
