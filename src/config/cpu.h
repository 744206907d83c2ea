#pragma once
// The CPU budget: how many threads every pool of CPU work may use.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::config::cpu {

// cores x VORLANE_CPU_MAX_PERCENT / 100, rounded down and at least 1. The
// percent follows the count rule with default 90 and is limited to 10..100;
// cores are the hardware threads this process may run on (1 when unknown).
// Never fails.
std::uint64_t budget();

// The same with the number of cores given (for callers that already know it
// and for tests).
std::uint64_t budget_for(std::uint64_t cores);

// The hardware threads this process may run on: its CPU affinity set, else
// what the C++ runtime reports, else 1.
std::uint64_t available_cores();

// Threads for one run of an engine whose threads wait for each other after
// every operation (ggml's CPU backend, in whisper.cpp and llama-server). Such
// threads are only worth starting on cores nobody else wants: one preempted
// thread holds up all the others, and a run that takes seconds on a quiet
// machine takes many times as long. So: the CPU budget, but no more than the
// cores free for this process right now (free_cores()), and at least 1.
// Takes about 100 ms (the length of the free-core reading).
std::uint64_t engine_threads();

// The cores free for this process right now: how much of the time the CPUs
// of its affinity set were idle over a reading of 100 ms (per-CPU counters of
// /proc/stat), in whole cores, no more than its control group's CPU quota
// allows. CPUs outside the affinity set do not count, however idle. Never
// fails; 0 when everything it may use is taken; all its cores when the
// counters do not read or show none of its CPUs.
std::uint64_t free_cores();

// The CPUs this process may run on (the calling thread's affinity set), in
// increasing order; empty when the set does not read.
std::vector<int> allowed_cpus();

// One CPU's time counters, in clock ticks: idle (idle and waiting for I/O)
// and the total of every state.
struct CpuTicks {
    std::uint64_t idle = 0;
    std::uint64_t total = 0;
};

// The "cpuN ..." lines of a /proc/stat text by N ("cpu  ..." of the whole
// machine and every other line skipped; a line that does not read is left
// out).
std::map<int, CpuTicks> parse_proc_stat(std::string_view text);

// The idle cores among `cpus` between two readings: the sum of the share of
// time each of them was idle. A CPU missing from a reading, or whose counters
// did not move, counts as taken.
double idle_cores_between(const std::map<int, CpuTicks>& before, const std::map<int, CpuTicks>& after,
                          const std::vector<int>& cpus);

// free_cores() from its parts: `cpus` the allowed set (empty: every CPU of
// the readings), `quota` the control group's cores, `read_stat` the text of
// /proc/stat (read twice, `wait` called between the readings).
std::uint64_t free_cores_from(const std::vector<int>& cpus, std::optional<std::uint64_t> quota,
                              const std::function<std::string()>& read_stat, const std::function<void()>& wait);

// The cores a control group's CPU quota allows, rounded up; nothing when it
// sets none or the text does not read. cgroup v2: the text of "cpu.max"
// ("max 100000", "150000 100000"); v1: the texts of "cpu.cfs_quota_us"
// ("-1" for none) and "cpu.cfs_period_us".
std::optional<std::uint64_t> quota_cores_v2(std::string_view cpu_max);
std::optional<std::uint64_t> quota_cores_v1(std::string_view quota_us, std::string_view period_us);

}  // namespace vorlane::config::cpu
