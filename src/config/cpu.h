#pragma once
// The CPU budget: how many threads every pool of CPU work may use.

#include <cstdint>
#include <optional>
#include <string_view>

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

// Threads for one run of an engine whose threads wait for each other by
// spinning (ggml's CPU backend, in whisper.cpp and llama-server, meets at a
// spinning barrier after every operation). Such threads are only worth
// starting on cores nobody else wants: one preempted thread holds up all the
// others, which spin away the time it would need, and a run that takes
// seconds on a quiet machine then takes minutes. So: the CPU budget, but no
// more than the cores free right now (free_cores()), and at least 1.
std::uint64_t engine_threads();

// The cores free right now: the cores this process may run on, no more than
// its control group's CPU quota allows, less the tasks running beside this
// one (the kernel's count of runnable tasks, averaged over five readings
// 20 ms apart, this one not counted). Never fails; 0 when everything is
// taken. The load average is not used: it trails the machine by a minute and
// counts this process's own work of the minute before.
std::uint64_t free_cores();

// The same from its parts: `cores` usable, `runnable` the tasks runnable on
// average (the reader included).
std::uint64_t free_cores_for(std::uint64_t cores, double runnable);

// The cores a control group's CPU quota allows, rounded up; nothing when it
// sets none or the text does not read. cgroup v2: the text of "cpu.max"
// ("max 100000", "150000 100000"); v1: the texts of "cpu.cfs_quota_us"
// ("-1" for none) and "cpu.cfs_period_us".
std::optional<std::uint64_t> quota_cores_v2(std::string_view cpu_max);
std::optional<std::uint64_t> quota_cores_v1(std::string_view quota_us, std::string_view period_us);

}  // namespace vorlane::config::cpu
