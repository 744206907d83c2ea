// The stage loop of a job with a stub runner.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "config/cancel.h"
#include "config/current_run.h"
#include "config/process.h"
#include "config/should_stop.h"
#include "pipeline/executor/executor.h"

namespace vorlane::pipeline::executor {
namespace {

// The loop under test takes the stage type from its caller: the list, the runner and Notice<Stage>
// all use this one.
struct Stage {
    std::string id;
    std::string label;
};

std::vector<Stage> stages(int n) {
    std::vector<Stage> list;
    for (int i = 0; i < n; ++i) list.push_back({"stage" + std::to_string(i), "Stage " + std::to_string(i)});
    return list;
}

// Records every call; `on_run` decides what a stage answers.
struct StubRunner {
    // The answer tells whether the stage was skipped; by default none is.
    std::function<Result<bool>(std::size_t)> on_run = [](std::size_t) { return Result<bool>(false); };
    std::vector<std::string> calls;

    Result<bool> run(std::size_t index, const Stage& stage) {
        // Logged before on_run answers, so a stage that fails still shows up in calls.
        calls.push_back("run " + stage.id);
        return on_run(index);
    }
    void record_artifacts(std::string_view id) { calls.push_back("record " + std::string(id)); }
};

// A notice reduced to what the tests compare, with the value the skipped slot had when the notice
// came.
struct Seen {
    std::size_t index;
    bool after;
    bool skipped;
    bool operator==(const Seen&) const = default;
};

// The cancel state belongs to the whole process, so it is cleared on both sides of each test.
class Executor : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        if (auto id = config::cancel::active()) config::cancel::end(*id);
        // Proves that the slot is free after the active job, if any, was ended; ending this one at
        // once leaves it free for the test.
        ASSERT_TRUE(config::cancel::try_begin("executor-test-reset"));
        config::cancel::end("executor-test-reset");
    }

    Result<void> go(const std::vector<Stage>& list, std::size_t first = 0) {
        return run(list, first, skipped_, runner_, [&](const Notice<Stage>& n) {
            EXPECT_EQ(n.total, list.size());
            // Compares addresses: the notice must refer to the caller's own stage, not to a copy.
            EXPECT_EQ(&n.stage, &list[n.index]);
            seen_.push_back({n.index, n.after, skipped_});
        });
    }

    bool skipped_ = false;
    StubRunner runner_;
    std::vector<Seen> seen_;
};

TEST_F(Executor, RunsEveryStageWithBothNoticesAndTheSkippedSlot) {
    runner_.on_run = [](std::size_t i) { return Result<bool>(i == 1); };
    ASSERT_TRUE(go(stages(3)));
    // The slot is written only once a stage has answered. Stage 2's first notice therefore still
    // shows true from stage 1, and its second shows false.
    EXPECT_EQ(seen_, (std::vector<Seen>{{0, false, false}, {0, true, false}, {1, false, false}, {1, true, true},
                                        {2, false, true}, {2, true, false}}));
    EXPECT_EQ(runner_.calls, (std::vector<std::string>{"run stage0", "record stage0", "run stage1", "record stage1",
                                                      "run stage2", "record stage2"}));

    seen_.clear();
    runner_.calls.clear();
    ASSERT_TRUE(go(stages(3), 3)) << "a first index at the end runs nothing";
    // A first index beyond the end is accepted too and must not read outside the list.
    ASSERT_TRUE(go(stages(3), 7));
    EXPECT_TRUE(seen_.empty());
    EXPECT_TRUE(runner_.calls.empty());
}

TEST_F(Executor, ACancelDuringAStageThatSucceedsStopsBeforeTheNext) {
    ASSERT_TRUE(config::cancel::try_begin("executor-job"));
    const config::current_run::Scope run("executor-job");
    runner_.on_run = [](std::size_t i) {
        // The request comes from inside stage 3, which then succeeds. Its second notice and its
        // artifacts still follow; only stage 4 is held back.
        if (i == 3) config::cancel::request("executor-job");
        return Result<bool>(false);
    };
    const auto result = go(stages(14));
    config::cancel::end("executor-job");
    // A cancelled run is not an error for the loop: it ends early with success, and the caller
    // must look at the cancel state itself.
    ASSERT_TRUE(result);
    // Stages 0 to 3 with two notices each.
    ASSERT_EQ(seen_.size(), 8u);
    EXPECT_EQ(seen_[6], (Seen{3, false, false}));
    EXPECT_EQ(seen_[7], (Seen{3, true, false}));
    EXPECT_EQ(runner_.calls.back(), "record stage3");
}

TEST_F(Executor, AFailingStageEndsTheLoopWithItsError) {
    runner_.on_run = [](std::size_t i) -> Result<bool> {
        if (i == 5) return unexpected(Error::diarize("stage five"));
        return i == 4;
    };
    const auto result = go(stages(8));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::diarize("stage five"));
    // Five finished stages give 10 notices, and stage 5 adds only the one before it runs.
    ASSERT_EQ(seen_.size(), 11u);
    EXPECT_EQ(seen_.back(), (Seen{5, false, true}));
    EXPECT_TRUE(skipped_) << "still stage 4's answer";
    EXPECT_EQ(runner_.calls.back(), "run stage5") << "no artifacts recorded for the failed stage";
}

TEST_F(Executor, ShuttingDownBeforeTheFirstStageRunsNothing) {
    // The shutting-down flag is never cleared, so this runs in a child process,
    // started afresh: a fork of a process whose earlier tests left threads
    // behind can deadlock.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 0 only if the loop returned success with no notice
    // and no call to the runner.
    EXPECT_EXIT(
        {
            config::process::GUARD().set_shutting_down();
            const auto result = go(stages(3));
            std::exit(result && seen_.empty() && runner_.calls.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorlane::pipeline::executor
