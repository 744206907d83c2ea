#include "config/cpu.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>

#include "base/text.h"
#include "config/artifacts.h"
#include "config/env.h"

namespace vorlane::config::cpu {

namespace fs = std::filesystem;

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

namespace {

// Cores from a quota and its period, both in microseconds, rounded up.
std::optional<std::uint64_t> quota_cores(std::uint64_t quota, std::uint64_t period) {
    if (quota == 0 || period == 0) return std::nullopt;
    return std::max<std::uint64_t>(1, quota / period + (quota % period != 0 ? 1 : 0));
}

std::string text_of(const fs::path& file) {
    auto text = artifacts::read_text_at(file);
    return text && *text ? std::move(**text) : std::string();
}

std::optional<std::uint64_t> smaller(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

// The tightest CPU quota of this process's control group and the groups
// above it, under `mount` (where the hierarchy is mounted) and `path` (this
// process's group in it, from /proc/self/cgroup).
template <class Read>
std::optional<std::uint64_t> tightest_quota(const fs::path& mount, std::string_view path, Read read) {
    std::optional<std::uint64_t> out;
    fs::path group = fs::path(std::string(path)).relative_path();
    while (true) {
        out = smaller(out, read(mount / group));
        if (group.empty()) return out;
        group = group.parent_path();
    }
}

// The CPU quota of this process's control groups, v2 and v1 alike.
std::optional<std::uint64_t> cgroup_quota_cores() {
    const std::string groups = text_of("/proc/self/cgroup");
    std::optional<std::uint64_t> out;
    std::string_view rest = groups;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // "ID:CONTROLLERS:PATH"
        const auto first = line.find(':');
        const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        if (line.substr(0, first) == "0" && controllers.empty()) {
            out = smaller(out, tightest_quota("/sys/fs/cgroup", path, [](const fs::path& dir) {
                              return quota_cores_v2(text_of(dir / "cpu.max"));
                          }));
            continue;
        }
        bool cpu = false;
        for (std::size_t at = 0; at <= controllers.size();) {
            const auto comma = controllers.find(',', at);
            cpu = cpu || controllers.substr(at, comma - at) == "cpu";
            if (comma == std::string_view::npos) break;
            at = comma + 1;
        }
        if (!cpu) continue;
        for (const fs::path& mount : {fs::path("/sys/fs/cgroup") / std::string(controllers), fs::path("/sys/fs/cgroup/cpu")}) {
            std::error_code ec;
            if (!fs::is_directory(mount, ec)) continue;
            out = smaller(out, tightest_quota(mount, path, [](const fs::path& dir) {
                              return quota_cores_v1(text_of(dir / "cpu.cfs_quota_us"), text_of(dir / "cpu.cfs_period_us"));
                          }));
            break;
        }
    }
    return out;
}

}  // namespace

std::optional<std::uint64_t> quota_cores_v2(std::string_view cpu_max) {
    cpu_max = text::trim(cpu_max);
    const auto space = cpu_max.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto quota = env::parse_count(cpu_max.substr(0, space));
    const auto period = env::parse_count(cpu_max.substr(space + 1));
    if (!quota || !period) return std::nullopt;  // "max": no quota
    return quota_cores(*quota, *period);
}

std::optional<std::uint64_t> quota_cores_v1(std::string_view quota_us, std::string_view period_us) {
    const auto quota = env::parse_count(quota_us);  // "-1": no quota
    const auto period = env::parse_count(period_us);
    if (!quota || !period) return std::nullopt;
    return quota_cores(*quota, *period);
}

std::vector<int> allowed_cpus() {
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

std::map<int, CpuTicks> parse_proc_stat(std::string_view text) {
    std::map<int, CpuTicks> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // "cpu3 user nice system idle iowait irq softirq steal guest guest_nice":
        // guest time is already inside user and nice, so only the first
        // eight fields add up to the total.
        if (!line.starts_with("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
        const auto space = line.find(' ');
        const auto id = env::parse_count(line.substr(3, space - 3));
        if (!id || *id > 1u << 20 || space == std::string_view::npos) continue;
        line = line.substr(space);
        std::uint64_t fields[8] = {};
        int n = 0;
        bool bad = false;
        while (n < 8) {
            const auto first = line.find_first_not_of(' ');
            if (first == std::string_view::npos) break;
            line = line.substr(first);
            const auto next = line.find(' ');
            const auto value = env::parse_count(line.substr(0, next));
            if (!value) {
                bad = true;
                break;
            }
            fields[n++] = *value;
            line = next == std::string_view::npos ? std::string_view() : line.substr(next);
        }
        if (bad || n < 4) continue;  // user nice system idle at least
        CpuTicks ticks;
        ticks.idle = fields[3] + fields[4];
        for (const std::uint64_t f : fields) ticks.total += f;
        out[static_cast<int>(*id)] = ticks;
    }
    return out;
}

double idle_cores_between(const std::map<int, CpuTicks>& before, const std::map<int, CpuTicks>& after,
                          const std::vector<int>& cpus) {
    double idle = 0;
    for (const int cpu : cpus) {
        const auto a = before.find(cpu);
        const auto b = after.find(cpu);
        if (a == before.end() || b == after.end()) continue;
        if (b->second.total <= a->second.total || b->second.idle < a->second.idle) continue;
        const double total = static_cast<double>(b->second.total - a->second.total);
        const double share = static_cast<double>(b->second.idle - a->second.idle) / total;
        idle += std::clamp(share, 0.0, 1.0);
    }
    return idle;
}

std::uint64_t free_cores_from(const std::vector<int>& cpus, std::optional<std::uint64_t> quota,
                              const std::function<std::string()>& read_stat, const std::function<void()>& wait) {
    const std::map<int, CpuTicks> before = parse_proc_stat(read_stat());
    if (wait) wait();
    const std::map<int, CpuTicks> after = parse_proc_stat(read_stat());
    std::vector<int> counted = cpus;
    if (counted.empty())
        for (const auto& [cpu, ticks] : after) counted.push_back(cpu);
    std::uint64_t cores = std::max<std::uint64_t>(counted.size(), 1);
    if (quota) cores = std::min(cores, std::max<std::uint64_t>(*quota, 1));
    // Nothing to go by (counters that do not read, or none of the allowed
    // CPUs among them, as where /proc/stat numbers a container's CPUs its
    // own way): the budget alone decides.
    const bool seen = std::any_of(counted.begin(), counted.end(),
                                  [&](int cpu) { return before.contains(cpu) && after.contains(cpu); });
    if (!seen) return cores;
    const double idle = idle_cores_between(before, after, counted);
    return std::min(cores, static_cast<std::uint64_t>(std::llround(idle)));
}

std::uint64_t free_cores() {
    // A tenth of a second: ten clock ticks of every CPU, enough to tell an
    // idle core from a taken one, and short beside the run it is for.
    return free_cores_from(
        allowed_cpus(), cgroup_quota_cores(), [] { return text_of("/proc/stat"); },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
}

std::uint64_t engine_threads() {
    return std::clamp<std::uint64_t>(free_cores(), 1, budget());
}

}  // namespace vorlane::config::cpu
