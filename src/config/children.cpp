#include "config/children.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "base/unique_fd.h"
#include "config/artifacts.h"
#include "config/pidfd.h"

namespace vorlane::config::children {

namespace {

using process::open_pidfd;
using process::pidfd_ended;
using process::signal_pidfd;

std::mutex root_mutex;
std::optional<fs::path> root;

// The boot's identity, so that a record from before a restart of the machine
// never matches a process of this boot.
const std::string& boot_id() {
    static const std::string id = [] {
        std::ifstream in("/proc/sys/kernel/random/boot_id");
        std::string text;
        std::getline(in, text);
        return text;
    }();
    return id;
}

// The bytes of a small /proc file, or none. A process that ends while its
// file is read fails the read (ESRCH): that reads as a process that is not
// there.
std::string file_text(const fs::path& file) {
    auto bytes = artifacts::read_bytes_at(file);
    return bytes && *bytes ? std::move(**bytes) : std::string();
}

// What /proc/PID/stat tells of a running process (a zombie is not running).
struct ProcStat {
    pid_t group = -1;
    std::uint64_t start = 0;
};

std::optional<ProcStat> proc_stat(pid_t pid) {
    const std::string text = file_text("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may hold spaces and parentheses: the
    // fields that follow start after the last ")".
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    ProcStat stat;
    for (int index = 3; fields >> field; ++index) {
        if (index == 3 && (field == "Z" || field == "X" || field == "x")) return std::nullopt;
        if (index == 5 || index == 22) {
            std::uint64_t value = 0;
            const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
            if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
            if (index == 5) stat.group = static_cast<pid_t>(value);
            if (index == 22) {
                stat.start = value;
                return stat;
            }
        }
    }
    return std::nullopt;
}

bool same_process(pid_t pid, std::uint64_t start) {
    const auto now = start_time(pid);
    return now && *now == start;
}

std::string mark_of(pid_t pid, std::uint64_t start, const std::string& boot) {
    return std::to_string(pid) + ":" + std::to_string(start) + ":" + boot;
}

// Whether the process's environment holds `mark` as its instance mark.
bool carries_mark(pid_t pid, const std::string& mark) {
    const std::string environment = file_text("/proc/" + std::to_string(pid) + "/environ");
    const std::string wanted = std::string(kInstanceMark) + "=" + mark;
    std::string_view rest(environment);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        if (rest.substr(0, end) == wanted) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

struct Record {
    pid_t child = -1;
    std::uint64_t child_start = 0;
    pid_t parent = -1;
    std::uint64_t parent_start = 0;
    std::string boot;
};

std::optional<Record> read_record(const fs::path& file) {
    std::ifstream in(file);
    Record r;
    if (!(in >> r.child >> r.child_start >> r.parent >> r.parent_start >> r.boot)) return std::nullopt;
    if (r.child <= 1 || r.parent <= 1) return std::nullopt;
    return r;
}

// A process that was signalled, held by its descriptor (when the kernel has
// them) so that the wait for its end follows that process.
struct Target {
    pid_t pid = -1;
    std::uint64_t start = 0;
    UniqueFd fd;

    bool gone() const { return fd ? pidfd_ended(fd, 0) : !same_process(pid, start); }
};

// The process `pid` held by a descriptor while it is running, a member of
// `group` and started no earlier than `earliest`; the identity is read after
// the descriptor is opened, so both are of the same process.
std::optional<Target> hold_member(pid_t pid, pid_t group, std::uint64_t earliest) {
    UniqueFd fd = open_pidfd(pid);
    const std::optional<ProcStat> stat = proc_stat(pid);
    if (!stat || stat->group != group || stat->start < earliest) return std::nullopt;
    return Target{pid, stat->start, std::move(fd)};
}

// The running processes whose process group is `group`, other than `leader`.
std::vector<pid_t> members_of(pid_t group, pid_t leader) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        pid_t pid = 0;
        const auto [end, parse_ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (parse_ec != std::errc() || end != name.data() + name.size() || pid == leader) continue;
        const std::optional<ProcStat> stat = proc_stat(pid);
        if (stat && stat->group == group) out.push_back(pid);
    }
    return out;
}

// The members of the recorded child's group that started after it, each held
// by its descriptor, other than those already in `ended`.
std::vector<Target> hold_members(const Record& r, const std::vector<Target>& ended) {
    std::vector<Target> members;
    for (const pid_t pid : members_of(r.child, r.child)) {
        bool seen = false;
        for (const Target& t : ended) seen = seen || (t.pid == pid);
        if (seen) continue;
        if (auto member = hold_member(pid, r.child, r.child_start)) members.push_back(std::move(*member));
    }
    return members;
}

// Whether the held process carries `mark`: the mark read, then the identity
// again, so that the environment read was that of the held process.
bool marked(const Target& t, const std::string& mark) {
    return carries_mark(t.pid, mark) && same_process(t.pid, t.start);
}

// Whether the held process is still itself and a member of `group`.
bool still_in(const Target& t, pid_t group) {
    const std::optional<ProcStat> stat = proc_stat(t.pid);
    return stat && stat->start == t.start && stat->group == group;
}

// Ends the recorded child and the members of its group that are provably of
// it (see end_leftovers); appends what was signalled to `ended`.
//
// A group id stays taken while any member of the group lives: the kernel
// gives it to no new process, so no other group can have it. While one of
// ours is in the group (the recorded child itself, or a member that carries
// the record's mark: what the child started, which inherited its group), the
// group is therefore still the child's, and so is every member listed
// meanwhile, also one that cleared its environment and lost the mark.
void end_group(const Record& r, std::vector<Target>& ended) {
    std::optional<Target> leader;
    {
        UniqueFd fd = open_pidfd(r.child);
        if (same_process(r.child, r.child_start)) leader = Target{r.child, r.child_start, std::move(fd)};
    }
    const std::string mark = mark_of(r.parent, r.parent_start, r.boot);
    // A member can start another while the group is being ended: a few
    // rounds, until one finds nothing more.
    for (int round = 0; round < 8; ++round) {
        std::vector<Target> members = hold_members(r, ended);
        // The leader still running after the listing: the group id was never
        // free since it started, so every member listed is of its group.
        bool whole_group = leader && !leader->gone();
        if (leader) {
            signal_pidfd(leader->fd, leader->pid, SIGKILL);
            ended.push_back(std::move(*leader));
            leader.reset();
        }
        if (!whole_group) {
            // A marked member, seen in the group before and after a second
            // listing, vouches for everything that listing found.
            const auto witness = std::find_if(members.begin(), members.end(),
                                              [&](const Target& member) { return marked(member, mark); });
            if (witness != members.end()) {
                const Target held = std::move(*witness);
                members = hold_members(r, ended);
                whole_group = still_in(held, r.child);
            }
        }
        bool any = false;
        for (Target& member : members) {
            if (!whole_group && !marked(member, mark)) continue;
            signal_pidfd(member.fd, member.pid, SIGKILL);
            ended.push_back(std::move(member));
            any = true;
        }
        if (!any) break;
    }
}

// "<child>.<writer pid>-<writer start>.child.tmp": whether that writer runs.
bool writer_runs(std::string_view name) {
    name.remove_suffix(std::string_view(".child.tmp").size());
    const std::size_t dot = name.find('.');
    const std::size_t dash = name.rfind('-');
    if (dot == std::string_view::npos || dash == std::string_view::npos || dash < dot) return false;
    const std::string_view pid_text = name.substr(dot + 1, dash - dot - 1);
    const std::string_view start_text = name.substr(dash + 1);
    pid_t pid = 0;
    std::uint64_t start = 0;
    const auto [pid_end, pid_ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    const auto [start_end, start_ec] = std::from_chars(start_text.data(), start_text.data() + start_text.size(), start);
    if (pid_ec != std::errc() || pid_end != pid_text.data() + pid_text.size() || start_ec != std::errc() ||
        start_end != start_text.data() + start_text.size())
        return false;
    return pid > 1 && same_process(pid, start);
}

// This process's pid and start time.
const std::pair<pid_t, std::uint64_t>& self() {
    static const std::pair<pid_t, std::uint64_t> me{::getpid(), start_time(::getpid()).value_or(0)};
    return me;
}

}  // namespace

std::optional<std::uint64_t> start_time(pid_t pid) {
    const std::optional<ProcStat> stat = proc_stat(pid);
    if (!stat) return std::nullopt;
    return stat->start;
}

const std::string& instance_mark() {
    static const std::string mark = mark_of(self().first, self().second, boot_id());
    return mark;
}

void set_root(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::lock_guard lock(root_mutex);
    root = folder;
}

fs::path record_started(pid_t pid) {
    std::optional<fs::path> folder;
    {
        std::lock_guard lock(root_mutex);
        folder = root;
    }
    if (!folder) return {};
    const auto& [self_pid, self_start] = self();
    const std::optional<std::uint64_t> started = start_time(pid);
    if (!started) return {};  // already gone
    const std::string text = std::to_string(pid) + " " + std::to_string(*started) + " " + std::to_string(self_pid) +
                             " " + std::to_string(self_start) + " " + boot_id() + "\n";
    // Written beside its name and renamed into place, so that a record is
    // whole or absent. The partial name says whose it is: another instance
    // starting on the same folder leaves it alone while this one runs.
    const fs::path file = *folder / (std::to_string(pid) + ".child");
    const fs::path partial = *folder / (std::to_string(pid) + "." + std::to_string(self_pid) + "-" +
                                        std::to_string(self_start) + ".child.tmp");
    UniqueFd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return {};
    bool written = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    written = fd.close() == 0 && written;
    std::error_code ec;
    if (written) fs::rename(partial, file, ec);
    if (!written || ec) {
        fs::remove(partial, ec);
        return {};
    }
    return file;
}

void record_ended(const fs::path& record) {
    if (record.empty()) return;
    std::error_code ec;
    fs::remove(record, ec);
}

std::vector<pid_t> end_leftovers(const fs::path& folder) {
    std::vector<Target> signalled;
    std::vector<pid_t> groups;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const fs::path file = entry.path();
        const std::string name = file.filename().string();
        if (name.ends_with(".child.tmp")) {
            if (writer_runs(name)) continue;  // being written by a running instance
        } else if (name.ends_with(".child")) {
            const std::optional<Record> r = read_record(file);
            if (r && r->boot == boot_id()) {
                // An instance that still runs (this one, or another on the
                // same data folder) owns its children.
                if (same_process(r->parent, r->parent_start)) continue;
                const std::size_t before = signalled.size();
                end_group(*r, signalled);
                if (signalled.size() > before) groups.push_back(r->child);
            }
        } else {
            continue;
        }
        std::error_code remove_ec;
        fs::remove(file, remove_ec);
    }
    // Those ended are no children of ours: another process reaps them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (const Target& t : signalled) {
        while (!t.gone() && std::chrono::steady_clock::now() < deadline) {
            if (t.fd) {
                pidfd_ended(t.fd, 10);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    return groups;
}

}  // namespace vorlane::config::children
