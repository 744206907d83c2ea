#include "config/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include <cstdlib>
#include <deque>
#include <thread>

#include "config/children.h"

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

// --- UniqueFd ---------------------------------------------------------------

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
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

// A descriptor that becomes readable when the process ends, so that a wait
// returns at once instead of at the next poll. Invalid where the kernel has
// no process descriptors; the wait then sleeps for the poll interval.
UniqueFd exit_notifier(pid_t pid) {
#ifdef SYS_pidfd_open
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return UniqueFd();
#endif
}

void sleep_until_exit(const UniqueFd& notifier) {
    if (!notifier) {
        std::this_thread::sleep_for(kPollInterval);
        return;
    }
    pollfd pfd{notifier.get(), POLLIN, 0};
    const int ms = static_cast<int>(kPollInterval.count());
    if (::poll(&pfd, 1, ms) < 0 && errno != EINTR) std::this_thread::sleep_for(kPollInterval);
}

}  // namespace

Result<ExitStatus> GuardedChild::wait() {
    if (!child_) return unexpected(already_reaped());
    // The child is not reaped before check_exit sees it, so its pid cannot be
    // reused while the notifier refers to it.
    const UniqueFd notifier = exit_notifier(pid_);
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

// Everything the child needs after the fork, prepared before it: the child
// of a threaded process may only make async-signal-safe calls, so it neither
// allocates nor searches PATH.
struct ChildPlan {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* cwd = nullptr;
    std::array<int, 3> stdio{-1, -1, -1};  // -1: keep the application's stream
    pid_t parent = -1;
    int report = -1;  // write end of the pipe that carries an exec failure
};

[[noreturn]] void fail_in_child(int report, int err) {
    while (::write(report, &err, sizeof err) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

void close_from(unsigned first, unsigned last) {
    if (first > last) return;
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, last, 0U) == 0) return;
#endif
    // Kernels before 5.9: close one by one up to the descriptor limit.
    rlimit limit{};
    unsigned top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                       ? static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, 1U << 20))
                       : 65536U;
    for (unsigned fd = first; fd < top && fd <= last; ++fd) ::close(static_cast<int>(fd));
}

// The child between fork and exec. It dies with the thread that forked it
// (the forking thread, which never ends, so in effect with the application),
// and if the application is already gone it does not start at all. It leads
// a new process group, takes default signal actions and an empty mask, and
// holds nothing of the application's beyond its three standard streams.
[[noreturn]] void run_child(const ChildPlan& plan) noexcept {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != plan.parent) ::_exit(127);
    ::setpgid(0, 0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < 32; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // Sources first moved above the standard numbers, so that one stream's
    // dup2 cannot overwrite the source of another.
    std::array<int, 3> sources = plan.stdio;
    for (int& src : sources) {
        if (src >= 0 && src < 3) {
            src = ::fcntl(src, F_DUPFD_CLOEXEC, 3);
            if (src < 0) fail_in_child(plan.report, errno);
        }
    }
    for (int target = 0; target < 3; ++target) {
        if (sources[static_cast<std::size_t>(target)] < 0) continue;
        if (::dup2(sources[static_cast<std::size_t>(target)], target) < 0) fail_in_child(plan.report, errno);
    }
    if (plan.cwd && ::chdir(plan.cwd) != 0) fail_in_child(plan.report, errno);

    const auto report = static_cast<unsigned>(plan.report);
    close_from(3, report - 1);
    close_from(report + 1, ~0U);
    ::execve(plan.program, plan.argv, plan.envp);
    fail_in_child(plan.report, errno);
}

pid_t fork_only() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // No fork handlers: the child execs at once and runs none of the
    // libraries' own preparation.
    return ::_Fork();
#else
    return ::fork();
#endif
}

// One thread, started on first use and never ended, does every fork. A
// child's parent-death signal fires when the thread that forked it ends, not
// the process: forking on a caller's thread (a job's worker, a request
// handler) would kill the child when that thread finished while the child
// still had work to do.
class Forker {
public:
    static Forker& instance() {
        static Forker* forker = new Forker();  // never destroyed, like its thread
        return *forker;
    }

    // Forks on the forking thread; the child runs `plan`. The pid, or the
    // error number of the fork.
    Expected<pid_t, int> fork(const ChildPlan& plan) {
        Request request{&plan};
        std::unique_lock lock(mutex_);
        queue_.push_back(&request);
        wake_.notify_all();
        done_.wait(lock, [&] { return request.done; });
        if (request.pid < 0) return unexpected(request.err);
        return request.pid;
    }

private:
    struct Request {
        const ChildPlan* plan;
        pid_t pid = -1;
        int err = 0;
        bool done = false;
    };

    Forker() {
        // The thread takes no signals: they go to the threads that wait for them.
        sigset_t all, previous;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous);
        std::thread([this] { loop(); }).detach();
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !queue_.empty(); });
            Request* request = queue_.front();
            queue_.pop_front();
            const pid_t pid = fork_only();
            if (pid == 0) run_child(*request->plan);
            request->pid = pid;
            request->err = pid < 0 ? errno : 0;
            request->done = true;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Request*> queue_;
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

// Waits for the exec of a child: the report pipe closes at a successful exec
// and carries the error number of a failed one.
std::optional<int> exec_failure(const UniqueFd& report) {
    int err = 0;
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(report.get(), reinterpret_cast<char*>(&err) + got, sizeof err - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (got == sizeof err) return err;
    }
    return std::nullopt;
}

}  // namespace

Result<GuardedChild> ProcessGuard::spawn(Command command) {
    // Arguments travel as C strings: one holding a NUL would reach the
    // program cut short, naming another file than the caller meant.
    for (const std::string& arg : command.args)
        if (arg.find('\0') != std::string::npos)
            return unexpected(Error::io(IoKind::InvalidInput, "program argument holds a NUL byte"));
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

    Pipe report = TRY(make_pipe());
    ChildPlan plan;
    plan.program = program.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.cwd = command.cwd ? cwd.c_str() : nullptr;
    for (std::size_t i = 0; i < 3; ++i) plan.stdio[i] = child_ends[i].get();
    plan.parent = ::getpid();
    plan.report = report.write_end.get();

    auto forked = Forker::instance().fork(plan);
    if (!forked) return unexpected(Error::io(forked.error(), program));
    const pid_t pid = *forked;
    // The child's ends close here, in the parent; the report pipe then ends
    // when the child's copy goes at its exec.
    for (UniqueFd& end : child_ends) end.reset();
    report.write_end.reset();
    if (const std::optional<int> failed = exec_failure(report.read_end)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return unexpected(Error::io(*failed, program));
    }

    cell->pid = pid;
    cell->running = true;
    cell->record = children::record_started(pid);
    std::function<void()> kill_action = [cell] {
        std::lock_guard lock(cell->mutex);
        kill_group(*cell);
    };

    std::uint64_t id = next_id_.fetch_add(1);
    {
        std::lock_guard lock(registry_mutex_);
        registry_.insert_or_assign(id, std::move(kill_action));
    }
    return GuardedChild(std::move(cell), Registration(this, id), pid);
}

void ProcessGuard::kill_all() {
    std::unordered_map<std::uint64_t, std::function<void()>> actions;
    {
        std::lock_guard lock(registry_mutex_);
        actions.swap(registry_);
    }
    for (auto& [id, action] : actions) action();
}

std::size_t ProcessGuard::registered() const {
    std::lock_guard lock(registry_mutex_);
    return registry_.size();
}

void ProcessGuard::unregister(std::uint64_t id) {
    std::function<void()> discarded;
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
