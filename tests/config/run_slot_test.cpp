#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "config/cancel.h"
#include "config/current_run.h"
#include "config/process.h"
#include "config/should_stop.h"
#include "support/testkit.h"

namespace vorlane::config {
namespace {

using namespace std::chrono_literals;

// Every test starts and ends with a free slot and no pending cancel.
class RunSlot : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        if (auto id = cancel::active()) cancel::end(*id);
        ASSERT_TRUE(cancel::try_begin("reset"));
        cancel::end("reset");
        ASSERT_FALSE(should_stop());
    }
};

TEST_F(RunSlot, ClaimAndRefuse) {
    EXPECT_EQ(cancel::active(), std::nullopt);
    EXPECT_FALSE(cancel::request("job-a")) << "nothing holds the slot";
    EXPECT_FALSE(cancel::requested());

    ASSERT_TRUE(cancel::try_begin("job-a"));
    EXPECT_EQ(cancel::active(), "job-a");
    EXPECT_TRUE(cancel::is_running("job-a"));

    struct Case {
        const char* id;
        bool claims;
    };
    for (Case c : {Case{"job-a", true}, Case{"job-b", false}, Case{"job-a ", false},
                   Case{"JOB-A", false}, Case{"", false}, Case{"export:job-a", false}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(cancel::try_begin(c.id), c.claims);
        EXPECT_EQ(cancel::active(), "job-a");
        EXPECT_EQ(cancel::is_running(c.id), c.claims);
        cancel::end(std::string(c.id) == "job-a" ? "other" : c.id);  // another id cannot free it
        EXPECT_EQ(cancel::active(), "job-a");
    }
    cancel::end("job-a");
    EXPECT_EQ(cancel::active(), std::nullopt);
    EXPECT_TRUE(cancel::try_begin("job-b"));
    cancel::end("job-b");
}

TEST_F(RunSlot, RequestOnlyByTheHolder) {
    const current_run::Scope run("job-a");  // this thread works for job-a
    auto child = process::GUARD().spawn(process::Command("sleep", {"30"}));
    ASSERT_TRUE(child);
    ASSERT_TRUE(cancel::try_begin("job-a"));

    EXPECT_FALSE(cancel::request("job-b"));
    EXPECT_FALSE(cancel::requested());
    EXPECT_FALSE(should_stop());
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(*child->try_wait()) << "a refused request kills nothing";

    EXPECT_TRUE(cancel::request("job-a"));
    EXPECT_TRUE(should_stop());
    EXPECT_EQ(cancel::active(), "job-a") << "a request does not free the slot";
    EXPECT_EQ(child->wait()->signal(), SIGKILL);

    // Claiming again with the same id clears the pending request.
    EXPECT_TRUE(cancel::try_begin("job-a"));
    EXPECT_FALSE(should_stop());
    cancel::end("job-a");
}

TEST_F(RunSlot, CancelFlagOutlivesTheRunUntilTheNextClaim) {
    const current_run::Scope run("job-a");
    ASSERT_TRUE(cancel::try_begin("job-a"));
    ASSERT_TRUE(cancel::request("job-a"));
    cancel::end("job-a");
    EXPECT_EQ(cancel::active(), std::nullopt);
    EXPECT_TRUE(should_stop()) << "still true between the cancelled run and the next claim";

    EXPECT_FALSE(cancel::request("job-a")) << "no longer the holder";
    EXPECT_TRUE(should_stop());
    ASSERT_TRUE(cancel::try_begin("job-b"));
    EXPECT_FALSE(should_stop());
    cancel::end("job-b");
}

// A run cancelled from another thread while it waits on its child: the wait
// comes back with the SIGKILL status and should_stop is already true then.
TEST_F(RunSlot, CancelDuringWait) {
    std::atomic<pid_t> child_pid{0};
    std::optional<process::ExitStatus> status;
    bool stop_seen = false;
    std::thread run([&] {
        const current_run::Scope for_run("job-a");
        auto claim = cancel::claim("job-a");
        ASSERT_TRUE(claim);
        auto child = process::GUARD().spawn(process::Command("sleep", {"30"}));
        ASSERT_TRUE(child);
        child_pid = child->pid();
        auto waited = child->wait();
        stop_seen = should_stop();
        ASSERT_TRUE(waited);
        status = *waited;
    });
    EXPECT_TRUE(test::eventually([&] { return child_pid != 0; }));
    EXPECT_TRUE(cancel::request("job-a"));
    run.join();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal(), SIGKILL);
    EXPECT_TRUE(stop_seen);
    EXPECT_EQ(cancel::active(), std::nullopt) << "the claim gave the slot back";
    EXPECT_FALSE(should_stop()) << "this thread works for no run";
    const current_run::Scope for_run("job-a");
    EXPECT_TRUE(should_stop());
}

// A cancel reaches only the run it cancels: the children started for it,
// also by a worker its thread started, while it runs and while it winds
// down, and the stop of its threads. A child started for no run (a call's
// probe) or for another run runs on, and their threads are not stopped.
TEST_F(RunSlot, ACancelEndsOnlyTheRunItCancels) {
    // Starts `sleep 30` into `out`; a start that fails fails the test.
    const auto start_sleeper = [](std::optional<process::GuardedChild>& out) {
        auto child = process::GUARD().spawn(process::Command("sleep", {"30"}));
        ASSERT_TRUE(child) << "sleep did not start: " << child.error().technical_text();
        out.emplace(std::move(*child));
    };
    ASSERT_TRUE(cancel::try_begin("job-a"));
    std::optional<process::GuardedChild> own, of_worker, of_none, of_other;
    {
        const current_run::Scope run("job-a");
        ASSERT_NO_FATAL_FAILURE(start_sleeper(own));
        std::thread(current_run::carried([&] { start_sleeper(of_worker); })).join();
        ASSERT_TRUE(of_worker) << "the worker started no child";
    }
    ASSERT_NO_FATAL_FAILURE(start_sleeper(of_none));
    {
        const current_run::Scope run("job-b");
        ASSERT_NO_FATAL_FAILURE(start_sleeper(of_other));
    }

    ASSERT_TRUE(cancel::request("job-a"));
    EXPECT_EQ(own->wait()->signal(), SIGKILL);
    EXPECT_EQ(of_worker->wait()->signal(), SIGKILL);
    EXPECT_FALSE(*of_none->try_wait()) << "a child of no run was killed";
    EXPECT_FALSE(*of_other->try_wait()) << "a child of another run was killed";

    EXPECT_FALSE(should_stop()) << "a thread of no run";
    {
        const current_run::Scope run("job-b");
        EXPECT_FALSE(should_stop()) << "a thread of another run";
    }
    {
        const current_run::Scope run("job-a");
        EXPECT_TRUE(should_stop());
        bool worker_stops = false;
        std::thread(current_run::carried([&] { worker_stops = should_stop(); })).join();
        EXPECT_TRUE(worker_stops) << "a worker of the cancelled run";
        // Started while the cancelled run winds down: it dies at once.
        std::optional<process::GuardedChild> late;
        ASSERT_NO_FATAL_FAILURE(start_sleeper(late));
        EXPECT_EQ(late->wait()->signal(), SIGKILL);
    }
    // A start for no run meanwhile runs.
    std::optional<process::GuardedChild> free_start;
    ASSERT_NO_FATAL_FAILURE(start_sleeper(free_start));
    EXPECT_FALSE(*free_start->try_wait());
    cancel::end("job-a");

    for (process::GuardedChild* child : {&*of_none, &*of_other, &*free_start}) {
        child->kill();
        EXPECT_EQ(child->wait()->signal(), SIGKILL);
    }
}

TEST_F(RunSlot, ClaimGivesTheSlotBackOnEveryWayOut) {
    auto work = [](bool fail_early) -> bool {
        auto claim = cancel::claim("export:clip-1");
        if (!claim) return false;
        if (fail_early) return false;
        EXPECT_EQ(cancel::active(), "export:clip-1");
        return true;
    };
    EXPECT_FALSE(work(true));
    EXPECT_EQ(cancel::active(), std::nullopt);
    EXPECT_TRUE(work(false));
    EXPECT_EQ(cancel::active(), std::nullopt);

    auto held = cancel::claim("calibrate");
    ASSERT_TRUE(held);
    EXPECT_FALSE(cancel::claim("update:install")) << "refused while another id holds the slot";
    auto moved = std::move(*held);
    held.reset();
    EXPECT_EQ(cancel::active(), "calibrate") << "the moved-from claim frees nothing";
    moved.release();
    EXPECT_EQ(cancel::active(), std::nullopt);
}

// The shut-down flag cannot be cleared, so this runs in a child process (one
// started afresh: other tests leave threads behind that a plain fork would
// copy in a bad state).
TEST(ShouldStop, ShuttingDownStopsEverything) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool before = should_stop();
            auto child = process::GUARD().spawn(process::Command("sleep", {"30"}));
            process::GUARD().set_shutting_down();
            process::GUARD().kill_all();
            bool killed = child && child->wait()->signal() == SIGKILL;
            std::exit(!before && should_stop() && process::GUARD().shutting_down() && killed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorlane::config
