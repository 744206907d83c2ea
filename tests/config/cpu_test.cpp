// The threads of engines that spin while they wait for each other: no more
// than the cores free now, which a control group's quota and the work
// running beside the process both take away.

#include <gtest/gtest.h>

#include <optional>

#include "config/cpu.h"
#include "support/busy_processes.h"
#include "support/testkit.h"

namespace vorlane::config::cpu {
namespace {

using test::ScopedEnv;

TEST(FreeCores, TheWorkRunningBesideTakesCoresAway) {
    struct Case {
        std::uint64_t cores;
        double runnable;  // the reader included
        std::uint64_t free;
    };
    const Case cases[] = {
        {8, 1, 8},  {8, 0, 8},  {8, 1.4, 8}, {8, 1.6, 7}, {8, 3, 6},          {8, 8, 1},
        {8, 9, 0},  {8, 33, 0}, {1, 1, 1},   {1, 2, 0},   {64, 40.2, 25},     {8, -3, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(free_cores_for(c.cores, c.runnable), c.free) << c.runnable << " runnable on " << c.cores;
}

TEST(FreeCores, AControlGroupsQuotaCountsInWholeCores) {
    EXPECT_EQ(quota_cores_v2("max 100000\n"), std::nullopt);
    EXPECT_EQ(quota_cores_v2("200000 100000\n"), 2u);
    EXPECT_EQ(quota_cores_v2("150000 100000"), 2u);
    EXPECT_EQ(quota_cores_v2("50000 100000"), 1u);
    EXPECT_EQ(quota_cores_v2(""), std::nullopt);
    EXPECT_EQ(quota_cores_v2("0 100000"), std::nullopt);
    EXPECT_EQ(quota_cores_v1("-1\n", "100000\n"), std::nullopt);
    EXPECT_EQ(quota_cores_v1("400000\n", "100000\n"), 4u);
    EXPECT_EQ(quota_cores_v1("", "100000"), std::nullopt);
}

// Three busy processes per core, in a session of their own as work started
// from another terminal: the engine gets one thread however large the budget.
TEST(EngineThreads, ABusyMachineLeavesOneThread) {
    ScopedEnv all("VORLANE_CPU_MAX_PERCENT", "100");
    std::uint64_t threads = 0;
    {
        const test::BusyProcesses busy(3 * available_cores());
        ASSERT_EQ(busy.running(), 3 * available_cores());
        threads = engine_threads();
    }
    EXPECT_EQ(threads, 1u) << "of a budget of " << budget();
}

}  // namespace
}  // namespace vorlane::config::cpu
