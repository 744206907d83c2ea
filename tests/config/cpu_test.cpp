// The threads of engines whose threads wait for each other: no more than
// the cores free for this process now, which its affinity set, its control
// group's quota and the work running beside it on those cores all bound.

#include <gtest/gtest.h>

#include <sched.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/cpu.h"
#include "support/busy_processes.h"
#include "support/testkit.h"

namespace vorlane::config::cpu {
namespace {

using test::ScopedEnv;

// One /proc/stat text from per-CPU (idle, busy) ticks.
std::string stat_text(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& cpus) {
    std::string text = "cpu  1 2 3 4 5 6 7 8 0 0\n";
    for (std::size_t i = 0; i < cpus.size(); ++i)
        // user nice system idle iowait irq softirq steal guest guest_nice: the
        // busy ticks as user time, the idle ones split between idle and iowait,
        // guest time (already inside user) never counted twice.
        text += "cpu" + std::to_string(i) + " " + std::to_string(cpus[i].second) + " 0 0 " +
                std::to_string(cpus[i].first - cpus[i].first / 4) + " " + std::to_string(cpus[i].first / 4) +
                " 0 0 0 " + std::to_string(cpus[i].second) + " 0\n";
    return text + "intr 12345 0 0\nctxt 999\nbtime 1700000000\n";
}

TEST(FreeCores, CountTheIdleTimeOfTheAllowedCpusOnly) {
    // Eight CPUs over one reading of 100 ticks each: 0 and 3 idle throughout,
    // 1 and 2 taken, 4 idle 40 % of the time, 5..7 idle but outside the set.
    const std::string before = stat_text({{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}});
    const std::string after =
        stat_text({{100, 0}, {0, 100}, {0, 100}, {100, 0}, {40, 60}, {100, 0}, {100, 0}, {100, 0}});
    struct Case {
        std::vector<int> cpus;
        std::optional<std::uint64_t> quota;
        std::uint64_t free;
    };
    const Case cases[] = {
        {{0, 1, 2, 3, 4}, std::nullopt, 2},  // 2.4 idle cores
        {{0, 1, 2, 3, 4}, 1, 1},             // the quota allows one
        {{1, 2}, std::nullopt, 0},           // every allowed CPU taken
        {{0, 3, 5, 6, 7}, std::nullopt, 5},
        {{0, 3, 5, 6, 7}, 3, 3},
        {{4}, std::nullopt, 0},              // 40 % of one core is not a free core
        {{3, 9}, std::nullopt, 1},           // CPU 9 is in no reading: taken
        {{9, 10}, std::nullopt, 2},          // none of the set in the readings: nothing to go by
        {{}, std::nullopt, 5},               // no set: every CPU of the readings (5.4)
    };
    for (const Case& c : cases) {
        int reads = 0;
        int waits = 0;
        const std::uint64_t free = free_cores_from(
            c.cpus, c.quota, [&] { return ++reads == 1 ? before : after; }, [&] { ++waits; });
        EXPECT_EQ(free, c.free) << ::testing::PrintToString(c.cpus) << " quota " << c.quota.value_or(0);
        EXPECT_EQ(reads, 2);
        EXPECT_EQ(waits, 1);
    }

    // Counters that do not read leave the cores of the set (no more than
    // the quota) to the budget.
    EXPECT_EQ(free_cores_from({0, 1, 2}, std::nullopt, [] { return std::string(); }, {}), 3u);
    EXPECT_EQ(free_cores_from({0, 1, 2}, 2, [] { return std::string("garbage\ncpu0 x y\n"); }, {}), 2u);
    // Counters that did not move (a reading too short) say nothing is idle.
    EXPECT_EQ(free_cores_from({0, 1}, std::nullopt, [&] { return after; }, {}), 0u);
}

TEST(FreeCores, TheStatTextReadsPerCpu) {
    const auto ticks = parse_proc_stat(
        "cpu  10 0 0 10 0 0 0 0 0 0\ncpu0 1 2 3 4 5 6 7 8 9 10\ncpu12 0 0 0 7\ncpu3 1 2\ncpux 1 2 3 4\n"
        "cpu4 1 2 3 -4 5\nintr 1 2 3\n");
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_EQ(ticks.at(0).idle, 9u);    // idle + iowait
    EXPECT_EQ(ticks.at(0).total, 36u);  // the first eight fields: guest time is inside user
    EXPECT_EQ(ticks.at(12).idle, 7u);
    EXPECT_EQ(ticks.at(12).total, 7u);
}

// The calling thread's affinity set bounds the count, whatever the rest of
// the machine does.
TEST(FreeCores, NeverMoreThanTheAffinitySetAllows) {
    const std::vector<int> all = allowed_cpus();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.size(), available_cores());
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    for (const std::size_t n : {std::size_t{1}, std::size_t{2}}) {
        if (n > all.size()) break;
        cpu_set_t set;
        CPU_ZERO(&set);
        for (std::size_t i = 0; i < n; ++i) CPU_SET(all[all.size() - 1 - i], &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof(set), &set), 0);
        const std::vector<int> allowed = allowed_cpus();
        const std::uint64_t free = free_cores();
        ScopedEnv every("VORLANE_CPU_MAX_PERCENT", "100");
        const std::uint64_t threads = engine_threads();
        ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
        EXPECT_EQ(allowed.size(), n);
        EXPECT_LE(free, n);
        EXPECT_GE(threads, 1u);
        EXPECT_LE(threads, n);
    }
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
