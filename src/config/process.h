#pragma once
// The process guard: every external program (ffmpeg, ffprobe, yt-dlp, the
// language-model server) is started through GUARD() as the leader of a new
// process group, so that a cancel request or the exit can kill it together
// with everything it started in turn. Each start carries the key of the run
// its thread works for (config/current_run.h): a cancel kills the children
// of its own run (kill_run), the exit kills them all (kill_all).
//
// A child holds nothing of the application's but its three standard
// streams and the descriptors its command passes on by name (every other
// descriptor is closed before the program runs), and it dies with the
// application: it is started by a starter thread that lives as long as the
// process and carries a parent-death signal (SIGKILL); a child that is slow
// to reach its program (a working directory on a hung mount) holds only its
// own starter, never the starts of others. It is
// started without a copy of the application (it shares its memory until its
// program runs), so a start costs the same however much memory the
// application holds. While it runs, a record of it lies in the children
// folder (config/children.h), so that the next start ends what a crashed
// instance left; its environment carries the instance's mark.
//
//   auto child = TRY(process::GUARD().spawn(std::move(cmd)));
//   process::UniqueFd out = *child.take_stdout();
//   ... read, asking config::should_stop() between lines; on true: child.kill() ...
//   process::ExitStatus status = TRY(child.wait());   // always wait before dropping
//
// Locks: the registry lock of the guard and the lock of each child's cell are
// never held one inside the other; a kill action never runs under the
// registry lock.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/unique_fd.h"
#include "error/error.h"

namespace vorlane::config::process {

// The owned descriptor of base/unique_fd.h, by the name its callers here use.
using ::vorlane::UniqueFd;

// What a standard stream of a child is connected to.
enum class Stdio : std::uint8_t {
    Inherit,  // the application's own stream
    Null,     // /dev/null
    Pipe,     // a pipe whose parent end the caller takes from the GuardedChild
};

// A program to start. The environment is the application's own, with `env`
// applied on top (a value sets the variable, nullopt removes it), or only
// `env` when `clear_env` is set; either way with the instance's mark
// (children::kInstanceMark) unless `env` changes it. A program without a slash is looked up on
// PATH. Standard input defaults to /dev/null so that no tool reads the
// terminal.
struct Command {
    std::filesystem::path program;
    std::vector<std::string> args;  // without the program itself
    std::map<std::string, std::optional<std::string>> env;
    bool clear_env = false;
    std::optional<std::filesystem::path> cwd;
    Stdio stdin_mode = Stdio::Null;
    Stdio stdout_mode = Stdio::Inherit;
    Stdio stderr_mode = Stdio::Inherit;
    // Open descriptors of the application that the child inherits, as 3, 4,
    // … in this order (passed_fd_path names them), so that it reads the very
    // file the application opened and checked rather than opening a path
    // again. At most max_passed_fds(); every other descriptor is closed.
    std::vector<int> pass_fds;

    Command() = default;
    explicit Command(std::filesystem::path prog, std::vector<std::string> arguments = {})
        : program(std::move(prog)), args(std::move(arguments)) {}
};

// The most descriptors a Command passes on: what the process's descriptor
// limit (RLIMIT_NOFILE) leaves room for, since the child holds each twice
// while it places them.
std::size_t max_passed_fds();

// The path by which a child opens the `index`th descriptor of its
// Command::pass_fds: "/dev/fd/3" for the first.
std::string passed_fd_path(std::size_t index);

// How a child ended: the raw status of waitpid.
struct ExitStatus {
    int raw = 0;

    bool success() const;
    std::optional<int> code() const;    // exit code, when it exited normally
    std::optional<int> signal() const;  // terminating signal, when it was killed
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// The shared cell of one child: its process (group) id, the parent's pipe
// ends not yet taken and, once seen, the exit status. `running` is false once
// the child has been reaped; the pid must then never be signalled again.
struct ChildCell {
    std::mutex mutex;
    bool running = false;
    pid_t pid = -1;
    UniqueFd stdin_fd;
    UniqueFd stdout_fd;
    UniqueFd stderr_fd;
    std::filesystem::path record;  // the child's record file, empty when none
    // Set by kill_all (or kill_run of its run) while the child is being
    // started, under the guard's registry lock: the start kills the group
    // once it knows the pid.
    bool kill_pending = false;
    // The key of the run whose thread started it; empty for none.
    std::string run;
};

class ProcessGuard;

// The registration of a child in the guard that spawned it. Dropping it takes
// the child's kill action out of the registry without running it.
class Registration {
public:
    Registration() = default;
    Registration(ProcessGuard* guard, std::uint64_t id) : guard_(guard), id_(id) {}
    ~Registration() { release(); }
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    std::optional<std::uint64_t> id() const { return id_; }
    void release();

private:
    ProcessGuard* guard_ = nullptr;
    std::optional<std::uint64_t> id_;
};

// One started program. Move-only. Dropping it unregisters the child (a later
// kill_all no longer reaches it) but neither kills nor reaps it: callers
// always wait() first.
class GuardedChild {
public:
    GuardedChild(std::shared_ptr<ChildCell> cell, Registration registration, pid_t pid)
        : child_(std::move(cell)), registration_(std::move(registration)), pid_(pid) {}
    GuardedChild(GuardedChild&&) noexcept = default;
    GuardedChild& operator=(GuardedChild&&) noexcept = default;

    // The process id, which is also the process group id.
    pid_t pid() const { return pid_; }
    const Registration& registration() const { return registration_; }

    // The parent's end of a requested pipe, once; nothing on a later call,
    // for a stream that was not piped, or after the child was reaped.
    std::optional<UniqueFd> take_stdin();
    std::optional<UniqueFd> take_stdout();
    std::optional<UniqueFd> take_stderr();

    // SIGKILL to the child's whole process group unless it was reaped. A
    // failure of the signal is ignored. Neither unregisters nor reaps.
    void kill();

    // Blocks until the child has exited: checks without blocking, and if it
    // still runs sleeps 50 ms with the cell unlocked and checks again. Closes
    // the pipe ends not taken and marks the child reaped. Never returns early
    // on a cancel: a killed child comes back as terminated by SIGKILL.
    Result<ExitStatus> wait();

    // The same check once: nothing while the child runs, else its status.
    Result<std::optional<ExitStatus>> try_wait();

private:
    std::optional<UniqueFd> take(UniqueFd ChildCell::*member);

    // Members are destroyed in reverse order: the registration goes first,
    // then this share of the cell (closing pipe ends once no one holds it).
    std::shared_ptr<ChildCell> child_;
    Registration registration_;
    pid_t pid_ = -1;
};

// The registry of running child process groups.
class ProcessGuard {
public:
    ProcessGuard() = default;
    ProcessGuard(const ProcessGuard&) = delete;
    ProcessGuard& operator=(const ProcessGuard&) = delete;

    // Starts the command as the leader of a new process group and registers
    // its kill action under a fresh id, with the key of the run the calling
    // thread works for (config::current_run::key()). Returns once the
    // program runs (or failed to start). A kill_all, or a kill_run of its
    // run, that comes while the child starts, also once its program already
    // runs but before spawn returns, kills it, and so does a stop of its run
    // that is in force when the start begins (see set_stop_check). A
    // program that cannot be started gives the I/O error of the system and
    // uses no id.
    Result<GuardedChild> spawn(Command command);

    // Which stop a start for a run (one with a key) begun after it must also
    // obey: a cancel whose kill_run came just after its caller last looked
    // at the flag, before this start was known, would otherwise miss the
    // child. The check gets the start's run key. Null: none.
    void set_stop_check(bool (*check)(std::string_view run)) {
        stop_check_.store(check, std::memory_order_release);
    }

    // Empties the registry and marks the starts in flight to be killed,
    // then (with the lock released) runs every kill action once. Never fails.
    void kill_all();

    // The same for the children and starts in flight of one run: those that
    // carry `run` as their key. Others, and those without a key, are left
    // alone; an empty `run` kills nothing.
    void kill_run(std::string_view run);

    // Set once by the exit handling (before kill_all); never cleared.
    void set_shutting_down() { shutting_down_.store(true, std::memory_order_release); }
    bool shutting_down() const { return shutting_down_.load(std::memory_order_acquire); }

    // The number of registered children (for diagnostics and tests).
    std::size_t registered() const;

private:
    friend class Registration;
    void unregister(std::uint64_t id);

    // A registered child: the run it was started for and its kill action.
    struct Registered {
        std::string run;
        std::function<void()> kill;
    };
    // Takes the entries (and marks the starts in flight) that `pick` chooses
    // out of the registry, then runs their kill actions with the lock released.
    template <class Pick>
    void kill_where(const Pick& pick);

    mutable std::mutex registry_mutex_;
    std::unordered_map<std::uint64_t, Registered> registry_;
    std::unordered_set<ChildCell*> starting_;  // spawns between their start and registration
    std::atomic<std::uint64_t> next_id_{0};
    std::atomic<bool> shutting_down_{false};
    std::atomic<bool (*)(std::string_view)> stop_check_{nullptr};
};

// Sets close-on-exec on every open descriptor above 2 of the process: for
// descriptors a library opened without it (the application's own are opened
// with it). Children started by the guard close them anyway; this keeps them
// from any program started otherwise.
void close_on_exec_all();

// The one guard of the process, created empty on first use.
ProcessGuard& GUARD();

// Seams for the tests of what happens while a child starts; the application
// never sets them.
namespace seams {
// The next start, from any thread, stops its child before its working
// directory is entered and its program runs, until `gate` is non-zero;
// `reached` becomes 1 once the child waits there. Both must outlive that
// child's start.
void hold_next_start(const std::atomic<int>& gate, std::atomic<int>& reached);
// Called on the spawning thread with the pid of each child that runs its
// program, before spawn returns; nullptr removes it.
void set_after_start(void (*hook)(pid_t));
}  // namespace seams

// What a child wrote to its standard output and error.
struct Captured {
    std::string out;
    std::string err;
};

// Reads the output pipes the child still holds (taking them) to their ends,
// both at once, so that neither fills up while the other is read.
Captured read_outputs(GuardedChild& child);

}  // namespace vorlane::config::process
