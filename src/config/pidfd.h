#pragma once
// Process descriptors: a handle on one process that stays with that process
// even when its id is given to another program. An identity check made after
// the descriptor is opened, and a signal sent through it, therefore refer to
// the same process. Where the kernel has none (before 5.3) the descriptor is
// invalid and signals go by process id.

#include <sys/types.h>

#include "base/unique_fd.h"

namespace vorlane::config::process {

// A descriptor of the process that has id `pid` now; invalid when it is gone
// or the kernel has no process descriptors.
UniqueFd open_pidfd(pid_t pid);

// Sends `sig` to the process of `fd`, or to `pid` when `fd` is invalid.
// False when the signal could not be sent (the process is gone).
bool signal_pidfd(const UniqueFd& fd, pid_t pid, int sig);

// Waits up to `ms` milliseconds (0: only looks) for the process of `fd` to
// end; true once it has ended (a zombie has). False at once for an invalid
// `fd`; a wait the system refuses sleeps `ms` and answers false.
bool pidfd_ended(const UniqueFd& fd, int ms);

}  // namespace vorlane::config::process
