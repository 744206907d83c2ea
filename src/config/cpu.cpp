#include "config/cpu.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "config/env.h"

namespace vorlane::config::cpu {

std::uint64_t available_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<std::uint64_t>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

std::uint64_t budget_for(std::uint64_t cores) {
    cores = std::max<std::uint64_t>(cores, 1);
    const std::uint64_t percent = std::clamp<std::uint64_t>(env::count(env::CPU_MAX_PERCENT).value_or(90), 10, 100);
    // cores * percent cannot overflow for any real machine; divide first when
    // it would, which loses nothing at these sizes.
    const std::uint64_t budget =
        cores > UINT64_MAX / 100 ? cores / 100 * percent : cores * percent / 100;
    return std::max<std::uint64_t>(budget, 1);
}

std::uint64_t budget() { return budget_for(available_cores()); }

}  // namespace vorlane::config::cpu
