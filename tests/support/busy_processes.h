#pragma once
// Busy processes that spin until they are dropped, standing in for other
// work on the machine. They run in a session of their own, as `stress-ng
// --cpu N` or a shell loop started from another terminal does: with the
// kernel's automatic session groups, processes of the caller's own session
// would share its slice of the machine instead of competing beside it.
// Header-only, for the tests and the benchmarks alike.
//
// Each dies with its parent, so a caller that is killed leaves none behind;
// while they live the caller is their subreaper, so that dropping them
// reaps every one.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace vorlane::test {

class BusyProcesses {
public:
    // How they share sessions: all in one of their own, or each in its own
    // (as `setsid` started each, which with automatic session groups gives
    // every one of them the share of the machine a whole session gets).
    enum class Sessions { One, Each };

    // Returns once all `count` of them run. The thread that makes them must
    // live as long as they are wanted: each dies with it.
    explicit BusyProcesses(std::uint64_t count, Sessions sessions = Sessions::One) : count_(count) {
        int started[2];
        if (count == 0 || ::pipe(started) != 0) return;
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        const pid_t caller = ::getpid();
        if (sessions == Sessions::One) {
            leader_ = ::fork();
            if (leader_ == 0) spin(caller, started[1], count_);
        } else {
            for (std::uint64_t i = 0; i < count_; ++i) {
                const pid_t pid = ::fork();
                if (pid == 0) spin(caller, started[1], 1);
                if (pid > 0) each_.push_back(pid);
            }
        }
        ::close(started[1]);
        for (char byte; running_ < count_ && ::read(started[0], &byte, 1) == 1;) ++running_;
        ::close(started[0]);
    }
    ~BusyProcesses() {
        if (leader_ > 0) {
            ::kill(-leader_, SIGKILL);  // the session's one process group
            while (::waitpid(-leader_, nullptr, 0) > 0) {
            }
        }
        for (const pid_t pid : each_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;

    // How many run (all asked for, unless a fork failed).
    std::uint64_t running() const { return running_; }

private:
    [[noreturn]] void spin(pid_t caller, int started, std::uint64_t count) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != caller) ::_exit(0);
        ::setsid();
        const pid_t leader = ::getpid();
        for (std::uint64_t i = 1; i < count; ++i)
            if (::fork() == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != leader) ::_exit(0);
                break;
            }
        (void)!::write(started, "x", 1);
        volatile std::uint64_t spins = 0;
        for (;;) spins = spins + 1;
    }

    std::uint64_t count_;
    std::uint64_t running_ = 0;
    pid_t leader_ = -1;
    std::vector<pid_t> each_;
};

}  // namespace vorlane::test
