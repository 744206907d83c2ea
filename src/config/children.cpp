#include "config/children.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace vorlane::config::children {

namespace {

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

bool same_process(pid_t pid, std::uint64_t start) {
    const auto now = start_time(pid);
    return now && *now == start;
}

}  // namespace

std::optional<std::uint64_t> start_time(pid_t pid) {
    // A process that ends between the open and the read fails the read
    // (ESRCH); copied through the stream buffer that leaves an empty text
    // (read through an iterator it would throw).
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::ostringstream stat;
    stat << in.rdbuf();
    const std::string text = stat.str();
    // The command name in parentheses may hold spaces and parentheses: the
    // fields that follow start after the last ")".
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    std::optional<std::uint64_t> start;
    for (int index = 3; fields >> field; ++index) {
        if (index == 3 && (field == "Z" || field == "X" || field == "x")) return std::nullopt;
        if (index == 22) {
            try {
                start = std::stoull(field);
            } catch (...) {
                return std::nullopt;
            }
            break;
        }
    }
    return start;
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
    static const pid_t self = ::getpid();
    static const std::uint64_t self_start = start_time(self).value_or(0);
    const std::optional<std::uint64_t> started = start_time(pid);
    if (!started) return {};  // already gone
    const std::string text = std::to_string(pid) + " " + std::to_string(*started) + " " + std::to_string(self) + " " +
                             std::to_string(self_start) + " " + boot_id() + "\n";
    // Written beside its name and renamed into place, so that a record is
    // whole or absent.
    const fs::path file = *folder / (std::to_string(pid) + ".child");
    const fs::path partial = *folder / (std::to_string(pid) + ".child.tmp");
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return {};
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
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
    std::vector<std::pair<pid_t, std::uint64_t>> ended;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const fs::path file = entry.path();
        const std::string name = file.filename().string();
        if (!name.ends_with(".child") && !name.ends_with(".child.tmp")) continue;
        const std::optional<Record> r = name.ends_with(".child") ? read_record(file) : std::nullopt;
        if (r && r->boot == boot_id()) {
            // An instance that still runs (this one, or another on the same
            // data folder) owns its children.
            if (same_process(r->parent, r->parent_start)) continue;
            if (same_process(r->child, r->child_start)) {
                ::kill(-r->child, SIGKILL);  // the group it leads
                ::kill(r->child, SIGKILL);   // and itself, if it left that group
                ended.emplace_back(r->child, r->child_start);
            }
        }
        std::error_code remove_ec;
        fs::remove(file, remove_ec);
    }
    // Those ended are no children of ours: another process reaps them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (const auto& [pid, start] : ended) {
        while (same_process(pid, start) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<pid_t> pids;
    for (const auto& [pid, start] : ended) pids.push_back(pid);
    return pids;
}

}  // namespace vorlane::config::children
