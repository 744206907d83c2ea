#pragma once
// The CPU budget: how many threads every pool of CPU work may use.

#include <cstdint>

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

}  // namespace vorlane::config::cpu
