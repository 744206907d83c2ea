#include "config/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace vorlane::config::process {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);

Error already_reaped() { return Error::io(IoKind::Other, "guarded child already reaped"); }

// RAII holders for the posix_spawn attribute objects.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttr {
    posix_spawnattr_t attr;
    SpawnAttr() { posix_spawnattr_init(&attr); }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
};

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
// the spawn is done.
Result<void> plan_stream(SpawnActions& sa, Stdio mode, int target, bool child_reads,
                         UniqueFd& parent_end, UniqueFd& child_end) {
    switch (mode) {
    case Stdio::Inherit:
        return {};
    case Stdio::Null: {
        int fd = ::open("/dev/null", (child_reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        if (fd < 0) return unexpected(Error::io(errno, "/dev/null"));
        child_end.reset(fd);
        break;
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
        break;
    }
    }
    // dup2 onto the standard descriptor clears close-on-exec on the copy.
    int rc = posix_spawn_file_actions_adddup2(&sa.actions, child_end.get(), target);
    if (rc != 0) return unexpected(Error::io(rc, "posix_spawn_file_actions_adddup2"));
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

void close_pipes(ChildCell& cell) {
    cell.stdin_fd.reset();
    cell.stdout_fd.reset();
    cell.stderr_fd.reset();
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

Result<GuardedChild> ProcessGuard::spawn(Command command) {
    // Arguments travel as C strings: one holding a NUL would reach the
    // program cut short, naming another file than the caller meant.
    for (const std::string& arg : command.args)
        if (arg.find('\0') != std::string::npos)
            return unexpected(Error::io(IoKind::InvalidInput, "program argument holds a NUL byte"));
    SpawnActions sa;
    SpawnAttr at;

    auto cell = std::make_shared<ChildCell>();
    UniqueFd child_in, child_out, child_err;
    TRY(plan_stream(sa, command.stdin_mode, STDIN_FILENO, true, cell->stdin_fd, child_in));
    TRY(plan_stream(sa, command.stdout_mode, STDOUT_FILENO, false, cell->stdout_fd, child_out));
    TRY(plan_stream(sa, command.stderr_mode, STDERR_FILENO, false, cell->stderr_fd, child_err));

    if (command.cwd) {
        int rc = posix_spawn_file_actions_addchdir_np(&sa.actions, command.cwd->c_str());
        if (rc != 0) return unexpected(Error::io(rc, command.cwd->string()));
    }

    // The child leads a new process group (its group id is its pid, set
    // before the program runs), starts with no blocked signals and with the
    // default action for every signal the application may ignore.
    sigset_t mask;
    sigemptyset(&mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig = 1; sig < 32; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&defaults, sig);
    }
    posix_spawnattr_setpgroup(&at.attr, 0);
    posix_spawnattr_setsigmask(&at.attr, &mask);
    posix_spawnattr_setsigdefault(&at.attr, &defaults);
    posix_spawnattr_setflags(&at.attr,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string program = command.program.string();
    std::vector<std::string> argv_texts;
    argv_texts.reserve(command.args.size() + 1);
    argv_texts.push_back(program);
    for (auto& a : command.args) argv_texts.push_back(std::move(a));
    std::vector<std::string> env_texts = build_environment(command);
    auto argv = pointers(argv_texts);
    auto envp = pointers(env_texts);

    pid_t pid = -1;
    bool search_path = program.find('/') == std::string::npos;
    int rc = search_path
                 ? posix_spawnp(&pid, program.c_str(), &sa.actions, &at.attr, argv.data(), envp.data())
                 : posix_spawn(&pid, program.c_str(), &sa.actions, &at.attr, argv.data(), envp.data());
    if (rc != 0) return unexpected(Error::io(rc, program));
    // The child's ends close here, in the parent, as the holders go away.

    cell->pid = pid;
    cell->running = true;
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
