#include "config/pidfd.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace vorlane::config::process {

UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    if (pid > 0) return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)));
#else
    (void)pid;
#endif
    return UniqueFd();
}

bool signal_pidfd(const UniqueFd& fd, pid_t pid, int sig) {
#ifdef SYS_pidfd_send_signal
    if (fd) return ::syscall(SYS_pidfd_send_signal, fd.get(), sig, nullptr, 0U) == 0;
#endif
    return pid > 0 && ::kill(pid, sig) == 0;
}

bool pidfd_ended(const UniqueFd& fd, int ms) {
    if (!fd) return false;
    pollfd p{fd.get(), POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, ms);
        if (n < 0 && errno == EINTR) continue;
        // A wait that cannot be made takes its time all the same, so that a
        // caller's loop does not spin.
        if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return n > 0;
    }
}

}  // namespace vorlane::config::process
