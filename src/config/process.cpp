#include "config/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <system_error>
#include <thread>

#include "config/children.h"
#include "config/current_run.h"
#include "config/pidfd.h"

extern char** environ;

namespace vorlane::config::process {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);

Error already_reaped() { return Error::io(IoKind::Other, "guarded child already reaped"); }

// Both ends of a pipe, close-on-exec so that a child started at the same time
// by another thread inherits neither.
struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return unexpected(Error::io(errno, "pipe"));
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Connects one standard stream of the child. For a pipe, `parent_end`
// receives the parent's side; `child_end` keeps the child's side open until
// the fork is done (left empty for a stream the child inherits).
Result<void> plan_stream(Stdio mode, bool child_reads, UniqueFd& parent_end, UniqueFd& child_end) {
    switch (mode) {
    case Stdio::Inherit:
        return {};
    case Stdio::Null: {
        int fd = ::open("/dev/null", (child_reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        if (fd < 0) return unexpected(Error::io(errno, "/dev/null"));
        child_end.reset(fd);
        return {};
    }
    case Stdio::Pipe: {
        Pipe p = TRY(make_pipe());
        if (child_reads) {
            child_end = std::move(p.read_end);
            parent_end = std::move(p.write_end);
        } else {
            child_end = std::move(p.write_end);
            parent_end = std::move(p.read_end);
        }
        return {};
    }
    }
    return {};
}

std::vector<std::string> build_environment(const Command& command) {
    std::map<std::string, std::string> vars;
    if (!command.clear_env) {
        for (char** e = environ; e && *e; ++e) {
            std::string_view entry(*e);
            auto eq = entry.find('=');
            if (eq == std::string_view::npos) continue;
            vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
        }
    }
    // The instance's mark, which the child's own children inherit (see
    // config/children.h); `env` may still change it.
    vars.insert_or_assign(children::kInstanceMark, children::instance_mark());
    for (const auto& [name, value] : command.env) {
        if (value) {
            vars.insert_or_assign(name, *value);
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// What a reaped child leaves: its pipe ends and its record.
void close_pipes(ChildCell& cell) {
    cell.stdin_fd.reset();
    cell.stdout_fd.reset();
    cell.stderr_fd.reset();
    children::record_ended(cell.record);
    cell.record.clear();
}

// Reaps, without blocking, every member of the child's process group that has
// exited, and reports the leader's status once the leader is among them. The
// caller holds the cell's lock.
Result<std::optional<ExitStatus>> check_exit(ChildCell& cell) {
    if (!cell.running) return unexpected(already_reaped());
    std::optional<ExitStatus> leader;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(-cell.pid, &status, WNOHANG);
        if (r > 0) {
            if (r == cell.pid) leader = ExitStatus{status};
            continue;
        }
        if (r == 0) break;
        if (errno == EINTR) continue;
        if (errno == ECHILD) break;  // nothing (more) of the group to collect
        return unexpected(Error::io(errno, "waitpid"));
    }
    if (!leader) {
        // A leader that moved itself into another group (setsid) is no longer
        // reached through the group id; ask for it by its own id.
        for (;;) {
            int status = 0;
            pid_t r = ::waitpid(cell.pid, &status, WNOHANG);
            if (r > 0) {
                leader = ExitStatus{status};
                break;
            }
            if (r == 0) return std::optional<ExitStatus>{};
            if (errno == EINTR) continue;
            // The child was collected by someone else: it is gone, and its
            // id must not be signalled any more.
            int err = errno;
            cell.running = false;
            close_pipes(cell);
            return unexpected(Error::io(err, "waitpid"));
        }
    }
    cell.running = false;
    close_pipes(cell);
    return leader;
}

void kill_group(ChildCell& cell) {
    if (!cell.running) return;
    ::kill(-cell.pid, SIGKILL);  // failure (group already gone) is ignored
}

}  // namespace

std::string passed_fd_path(std::size_t index) { return "/dev/fd/" + std::to_string(3 + index); }

std::size_t max_passed_fds() {
    // Below the limit: the three standard streams, up to three copies of
    // their sources, and each passed descriptor twice (its copy above the
    // numbers being placed, then its place).
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    const rlim_t most = limit.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 20 : std::min<rlim_t>(limit.rlim_cur, 1U << 20);
    return most > 6 ? static_cast<std::size_t>((most - 6) / 2) : 0;
}

// --- ExitStatus -------------------------------------------------------------

bool ExitStatus::success() const { return WIFEXITED(raw) && WEXITSTATUS(raw) == 0; }

std::optional<int> ExitStatus::code() const {
    if (!WIFEXITED(raw)) return std::nullopt;
    return WEXITSTATUS(raw);
}

std::optional<int> ExitStatus::signal() const {
    if (!WIFSIGNALED(raw)) return std::nullopt;
    return WTERMSIG(raw);
}

// --- Registration -----------------------------------------------------------

Registration::Registration(Registration&& other) noexcept
    : guard_(other.guard_), id_(other.id_) {
    other.id_.reset();
}

Registration& Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        release();
        guard_ = other.guard_;
        id_ = other.id_;
        other.id_.reset();
    }
    return *this;
}

void Registration::release() {
    if (guard_ && id_) guard_->unregister(*id_);
    id_.reset();
}

// --- GuardedChild -----------------------------------------------------------

std::optional<UniqueFd> GuardedChild::take(UniqueFd ChildCell::*member) {
    if (!child_) return std::nullopt;
    std::lock_guard lock(child_->mutex);
    UniqueFd& fd = (*child_).*member;
    if (!child_->running || !fd) return std::nullopt;
    return std::move(fd);
}

std::optional<UniqueFd> GuardedChild::take_stdin() { return take(&ChildCell::stdin_fd); }
std::optional<UniqueFd> GuardedChild::take_stdout() { return take(&ChildCell::stdout_fd); }
std::optional<UniqueFd> GuardedChild::take_stderr() { return take(&ChildCell::stderr_fd); }

void GuardedChild::kill() {
    if (!child_) return;
    std::lock_guard lock(child_->mutex);
    kill_group(*child_);
}

namespace {

// Sleeps until the process of `notifier` ends (a descriptor that becomes
// readable then), at most for the poll interval; without a descriptor, for
// the poll interval.
void sleep_until_exit(const UniqueFd& notifier) {
    if (!notifier) {
        std::this_thread::sleep_for(kPollInterval);
        return;
    }
    (void)pidfd_ended(notifier, static_cast<int>(kPollInterval.count()));
}

}  // namespace

Result<ExitStatus> GuardedChild::wait() {
    if (!child_) return unexpected(already_reaped());
    // The child is not reaped before check_exit sees it, so its pid cannot be
    // reused while the notifier refers to it.
    const UniqueFd notifier = open_pidfd(pid_);
    for (;;) {
        {
            std::lock_guard lock(child_->mutex);
            auto status = TRY(check_exit(*child_));
            if (status) return *status;
        }
        sleep_until_exit(notifier);
    }
}

Result<std::optional<ExitStatus>> GuardedChild::try_wait() {
    if (!child_) return unexpected(already_reaped());
    std::lock_guard lock(child_->mutex);
    return check_exit(*child_);
}

// --- ProcessGuard -----------------------------------------------------------

namespace {

// Everything the child needs between its start and the exec, prepared
// before: the child shares the application's memory and runs while other
// threads do, so it may only make async-signal-safe calls; it neither
// allocates nor searches PATH.
struct ChildPlan {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* cwd = nullptr;
    std::array<int, 3> stdio{-1, -1, -1};  // -1: keep the application's stream
    // The descriptors that become 3, 4, … in the child, and as many places
    // for its copies of them (in the memory it shares with the application).
    const int* passed = nullptr;
    int* moved = nullptr;
    std::size_t passed_count = 0;
    pid_t parent = -1;
    // Set by the child when it cannot run the program: the error number. The
    // child writes it into the memory it shares with the application before
    // it ends, and the application reads it once the child has ended.
    volatile int exec_error = 0;
    // A test's stall before the program runs (seams::hold_next_start).
    const std::atomic<int>* hold_gate = nullptr;
    std::atomic<int>* hold_reached = nullptr;
};

[[noreturn]] void fail_in_child(ChildPlan& plan, int err) {
    plan.exec_error = err == 0 ? EINVAL : err;
    ::_exit(127);
}

// The signal mask as the kernel keeps it: all 64 signals, also the two the C
// library keeps for itself and leaves out of a sigset_t it blocks.
using KernelSigset = std::uint64_t;

void set_kernel_mask(KernelSigset mask, KernelSigset* previous) {
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &mask, previous, sizeof mask);
}

// A signal's action as the kernel takes it. The C library's sigaction refuses
// the two signals it keeps for itself (SIGRTMIN - 2 and - 1), so a program
// that started the application with one of them ignored would pass that on
// to every child through the exec; the kernel's call takes them all.
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    KernelSigset mask;
};

void set_default_action(int sig) {
    KernelSigaction action{SIG_DFL, 0, nullptr, 0};
    ::syscall(SYS_rt_sigaction, sig, &action, nullptr, sizeof(KernelSigset));
}

void close_from(unsigned first) {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, ~0U, 0U) == 0) return;
#endif
    // Kernels before 5.9: close one by one up to the descriptor limit.
    rlimit limit{};
    unsigned top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                       ? static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, 1U << 20))
                       : 65536U;
    for (unsigned fd = first; fd < top; ++fd) ::close(static_cast<int>(fd));
}

// The child between its start and the exec, on a stack of its own. It dies
// with the thread that started it (a starter thread, which never ends, so in
// effect with the application), and if the application is already gone it
// does not start at all. It leads a new process group, takes default
// signal actions and an empty mask, and holds nothing of the application's
// beyond its three standard streams. It starts with every signal blocked, so
// no handler of the application runs in it while it shares its memory.
int run_child(void* arg) noexcept {
    ChildPlan& plan = *static_cast<ChildPlan*>(arg);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != plan.parent) ::_exit(127);
    ::setpgid(0, 0);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) set_default_action(sig);
    }

    // Passed descriptors first moved above every number they will take, so
    // that placing one cannot overwrite the source of another (or of a
    // standard stream).
    int* const passed = plan.moved;
    const int first_free = 3 + static_cast<int>(plan.passed_count);
    for (std::size_t i = 0; i < plan.passed_count; ++i) {
        passed[i] = ::fcntl(plan.passed[i], F_DUPFD_CLOEXEC, first_free);
        if (passed[i] < 0) fail_in_child(plan, errno);
    }
    // Sources first moved above the standard numbers, so that one stream's
    // dup2 cannot overwrite the source of another.
    std::array<int, 3> sources = plan.stdio;
    for (int& src : sources) {
        if (src >= 0 && src < 3) {
            src = ::fcntl(src, F_DUPFD_CLOEXEC, 3);
            if (src < 0) fail_in_child(plan, errno);
        }
    }
    for (int target = 0; target < 3; ++target) {
        if (sources[static_cast<std::size_t>(target)] < 0) continue;
        if (::dup2(sources[static_cast<std::size_t>(target)], target) < 0) fail_in_child(plan, errno);
    }
    // dup2 gives the copies at 3, 4, … without close-on-exec.
    for (std::size_t i = 0; i < plan.passed_count; ++i)
        if (::dup2(passed[i], 3 + static_cast<int>(i)) < 0) fail_in_child(plan, errno);
    if (plan.hold_gate != nullptr) {
        // Only async-signal-safe steps here: atomics on the shared memory and
        // a short sleep between looks.
        plan.hold_reached->store(1);
        const timespec pause{0, 1'000'000};
        while (plan.hold_gate->load() == 0) ::nanosleep(&pause, nullptr);
    }
    if (plan.cwd && ::chdir(plan.cwd) != 0) fail_in_child(plan, errno);

    close_from(static_cast<unsigned>(first_free));
    set_kernel_mask(0, nullptr);
    ::execve(plan.program, plan.argv, plan.envp);
    fail_in_child(plan, errno);
}

// Children start on starter threads that, once started, never end. A
// child's parent-death signal fires when the thread that started it ends,
// not the process: starting it on a caller's thread (a job's worker, a
// request handler) would kill the child when that thread finished while the
// child still had work to do.
//
// A child is started without a copy of the application: it shares the
// application's memory (CLONE_VM) on a stack of its own, and its starter
// waits (CLONE_VFORK) until it has run its program or ended. The time to
// start a child thus does not grow with the application's memory (the
// models it holds), and a start needs no commit charge for a copy of it.
//
// A starter is busy for as long as its child takes to reach the exec, which
// a working directory on a hung network mount can make last for ever. A
// start that finds every starter busy therefore adds one more, so that one
// stuck child never holds the starts of others; an idle starter takes the
// next start. There are as many starters as starts were ever in flight at
// once, each with its thread and its child stack.
class Forker {
public:
    static Forker& instance() {
        static Forker* forker = new Forker();  // never destroyed, like its threads
        return *forker;
    }

    // Starts a child on a starter thread; the child runs `plan`. Returns
    // once the child runs its program or has ended: the pid, or the error
    // number of the start.
    Expected<pid_t, int> start(ChildPlan& plan) {
        Request request{&plan};
        std::unique_lock lock(mutex_);
        queue_.push_back(&request);
        if (queue_.size() > idle_ && !add_starter() && starters_ == 0) {
            queue_.pop_back();
            return unexpected(EAGAIN);
        }
        wake_.notify_one();
        done_.wait(lock, [&] { return request.done; });
        if (request.pid < 0) return unexpected(request.err);
        return request.pid;
    }

private:
    struct Request {
        ChildPlan* plan;
        pid_t pid = -1;
        int err = 0;
        bool done = false;
    };

    // A starter's child stack: its children start one at a time, and each
    // has left it (run its program or ended) before the next starts. A page
    // without access below it stops an overflow.
    static constexpr std::size_t kStackSize = 256 * 1024;
    static constexpr std::size_t kGuardSize = 4096;

    Forker() = default;

    static char* map_stack() {
        void* area = ::mmap(nullptr, kStackSize + kGuardSize, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (area == MAP_FAILED) return nullptr;
        ::mprotect(area, kGuardSize, PROT_NONE);
        return static_cast<char*>(area) + kGuardSize + kStackSize;
    }

    // One more starter, idle until it takes a request; false when the system
    // gives no stack or thread for it. The caller holds the lock.
    bool add_starter() {
        char* stack_top = map_stack();
        if (stack_top == nullptr) return false;
        // The thread takes no signals: they go to the threads that wait for them.
        sigset_t all, previous;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous);
        bool started = true;
        try {
            std::thread([this, stack_top] { loop(stack_top); }).detach();
        } catch (const std::system_error&) {
            started = false;
        }
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (!started) {
            ::munmap(stack_top - kStackSize - kGuardSize, kStackSize + kGuardSize);
            return false;
        }
        ++starters_;
        ++idle_;
        return true;
    }

    static pid_t clone_child(ChildPlan& plan, char* stack_top) {
        // Every signal blocked while the child shares this thread's memory,
        // also those of the C library; the child clears the mask at its exec.
        KernelSigset previous = 0;
        set_kernel_mask(~KernelSigset{0}, &previous);
        const pid_t pid = ::clone(run_child, stack_top, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
        const int err = errno;
        set_kernel_mask(previous, nullptr);
        errno = err;
        return pid;
    }

    // A starter: takes one request at a time and starts its child with the
    // lock released, so that other starters start theirs meanwhile.
    void loop(char* stack_top) {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !queue_.empty(); });
            Request* request = queue_.front();
            queue_.pop_front();
            --idle_;
            lock.unlock();
            const pid_t pid = clone_child(*request->plan, stack_top);
            const int err = pid < 0 ? errno : 0;
            lock.lock();
            request->pid = pid;
            request->err = err;
            request->done = true;
            ++idle_;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Request*> queue_;
    std::size_t starters_ = 0;  // threads started, all alive
    std::size_t idle_ = 0;      // starters not busy with a request
};

// The program a name without a slash stands for, searched on the
// application's PATH as execvp would.
Result<std::string> resolve_program(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    if (program.empty()) return unexpected(Error::io(ENOENT, program));
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/bin:/usr/bin";
    int err = ENOENT;
    for (;;) {
        const std::size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        std::string candidate(dir.empty() ? std::string_view(".") : dir);
        candidate.push_back('/');
        candidate.append(program);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            err = EACCES;
        }
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return unexpected(Error::io(err, program));
}

}  // namespace

namespace {

// The test seams (seams:: below); unset in the application.
struct StartHold {
    const std::atomic<int>* gate;
    std::atomic<int>* reached;
};
std::atomic<StartHold*> next_hold{nullptr};
std::atomic<void (*)(pid_t)> after_start_hook{nullptr};

}  // namespace

namespace seams {

void hold_next_start(const std::atomic<int>& gate, std::atomic<int>& reached) {
    delete next_hold.exchange(new StartHold{&gate, &reached});
}

void set_after_start(void (*hook)(pid_t)) { after_start_hook.store(hook); }

}  // namespace seams

Result<GuardedChild> ProcessGuard::spawn(Command command) {
    // Arguments travel as C strings: one holding a NUL would reach the
    // program cut short, naming another file than the caller meant.
    for (const std::string& arg : command.args)
        if (arg.find('\0') != std::string::npos)
            return unexpected(Error::io(IoKind::InvalidInput, "program argument holds a NUL byte"));
    if (const std::size_t most = max_passed_fds(); command.pass_fds.size() > most)
        return unexpected(Error::io(IoKind::InvalidInput, std::to_string(command.pass_fds.size()) +
                                                              " open files handed to a program, more than the " +
                                                              std::to_string(most) +
                                                              " the process's descriptor limit leaves room for"));
    for (const int fd : command.pass_fds)
        if (fd < 0) return unexpected(Error::io(EBADF, "descriptor passed to a program"));
    auto cell = std::make_shared<ChildCell>();
    std::array<UniqueFd, 3> child_ends;
    TRY(plan_stream(command.stdin_mode, true, cell->stdin_fd, child_ends[0]));
    TRY(plan_stream(command.stdout_mode, false, cell->stdout_fd, child_ends[1]));
    TRY(plan_stream(command.stderr_mode, false, cell->stderr_fd, child_ends[2]));

    const std::string program = TRY(resolve_program(command.program.string()));
    std::vector<std::string> argv_texts;
    argv_texts.reserve(command.args.size() + 1);
    argv_texts.push_back(command.program.string());
    for (auto& a : command.args) argv_texts.push_back(std::move(a));
    std::vector<std::string> env_texts = build_environment(command);
    auto argv = pointers(argv_texts);
    auto envp = pointers(env_texts);
    const std::string cwd = command.cwd ? command.cwd->string() : std::string();

    ChildPlan plan;
    plan.program = program.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.cwd = command.cwd ? cwd.c_str() : nullptr;
    for (std::size_t i = 0; i < 3; ++i) plan.stdio[i] = child_ends[i].get();
    std::vector<int> moved(command.pass_fds.size(), -1);
    plan.passed = command.pass_fds.data();
    plan.moved = moved.data();
    plan.passed_count = command.pass_fds.size();
    plan.parent = ::getpid();
    if (const std::unique_ptr<StartHold> hold{next_hold.exchange(nullptr)}) {
        plan.hold_gate = hold->gate;
        plan.hold_reached = hold->reached;
    }

    // The start is known to kill_all and kill_run from before the child
    // exists until it is registered: the child runs its program before this
    // thread hears of it, and a cancel in between must still reach it.
    cell->run = current_run::key();
    {
        std::lock_guard lock(registry_mutex_);
        starting_.insert(cell.get());
    }
    // Asked once the start is known: a stop raised before this is seen here,
    // one raised after it reaches the start through kill_run.
    if (const auto stop = stop_check_.load(std::memory_order_acquire);
        stop != nullptr && !cell->run.empty() && stop(cell->run)) {
        std::lock_guard lock(registry_mutex_);
        cell->kill_pending = true;
    }
    const auto started = Forker::instance().start(plan);
    const auto forget_start = [&] {
        std::lock_guard lock(registry_mutex_);
        starting_.erase(cell.get());
    };
    if (!started) {
        forget_start();
        return unexpected(Error::io(started.error(), program));
    }
    const pid_t pid = *started;
    // The child's ends close here, in the parent.
    for (UniqueFd& end : child_ends) end.reset();
    if (const int failed = plan.exec_error; failed != 0) {
        forget_start();
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return unexpected(Error::io(failed, program));
    }
    if (const auto hook = after_start_hook.load()) hook(pid);

    cell->pid = pid;
    cell->running = true;
    cell->record = children::record_started(pid);
    std::function<void()> kill_action = [cell] {
        std::lock_guard lock(cell->mutex);
        kill_group(*cell);
    };

    const std::uint64_t id = next_id_.fetch_add(1);
    bool killed_while_starting = false;
    {
        std::lock_guard lock(registry_mutex_);
        starting_.erase(cell.get());
        killed_while_starting = cell->kill_pending;
        registry_.insert_or_assign(id, Registered{cell->run, std::move(kill_action)});
    }
    // A kill_all or kill_run while it started: the group exists by now (the
    // child led it before its program ran), so the kill reaches everything
    // in it.
    if (killed_while_starting) {
        std::lock_guard lock(cell->mutex);
        kill_group(*cell);
    }
    return GuardedChild(std::move(cell), Registration(this, id), pid);
}

template <class Pick>
void ProcessGuard::kill_where(const Pick& pick) {
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard lock(registry_mutex_);
        for (auto it = registry_.begin(); it != registry_.end();) {
            if (pick(it->second.run)) {
                actions.push_back(std::move(it->second.kill));
                it = registry_.erase(it);
            } else {
                ++it;
            }
        }
        for (ChildCell* cell : starting_)
            if (pick(cell->run)) cell->kill_pending = true;
    }
    for (const auto& action : actions) action();
}

void ProcessGuard::kill_all() {
    kill_where([](const std::string&) { return true; });
}

void ProcessGuard::kill_run(std::string_view run) {
    if (run.empty()) return;
    kill_where([run](const std::string& key) { return key == run; });
}

std::size_t ProcessGuard::registered() const {
    std::lock_guard lock(registry_mutex_);
    return registry_.size();
}

void ProcessGuard::unregister(std::uint64_t id) {
    Registered discarded;
    std::lock_guard lock(registry_mutex_);
    auto it = registry_.find(id);
    if (it == registry_.end()) return;
    discarded = std::move(it->second);
    registry_.erase(it);
}

void close_on_exec_all() {
    std::vector<int> fds;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const std::string name = entry.path().filename().string();
        int fd = -1;
        const auto [end, parse_ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
        if (parse_ec == std::errc() && end == name.data() + name.size() && fd > 2) fds.push_back(fd);
    }
    // The listing's own descriptor is closed by now and fails harmlessly.
    for (const int fd : fds) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

ProcessGuard& GUARD() {
    // Never destroyed: threads still running at exit may reach it.
    static ProcessGuard* guard = new ProcessGuard();
    return *guard;
}

Captured read_outputs(GuardedChild& child) {
    Captured captured;
    std::optional<UniqueFd> out = child.take_stdout();
    std::optional<UniqueFd> err = child.take_stderr();
    std::array<pollfd, 2> fds{pollfd{out ? out->get() : -1, POLLIN, 0}, pollfd{err ? err->get() : -1, POLLIN, 0}};
    std::array<std::string*, 2> sinks{&captured.out, &captured.err};
    std::array<char, 65536> buffer{};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n > 0) {
                sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;  // poll skips negative descriptors; the UniqueFd closes it
            }
        }
    }
    return captured;
}

}  // namespace vorlane::config::process
