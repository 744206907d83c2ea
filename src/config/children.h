#pragma once
// Records of running children, so that a start after a crash can end what
// the crashed instance left behind. Each child started by the process guard
// gets a file "<pid>.child" in the children folder while it runs, naming the
// child and the instance that started it by process id and start time (and
// the boot), so a process id the system has since given to another program
// is never taken for one of ours.
//
// The parent-death signal ends a child with the application in almost every
// case; the records are for the rest (a program that was not yet running its
// own code, the members of a child's process group).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace vorlane::config::children {

namespace fs = std::filesystem;

inline constexpr const char* kInstanceMark = "VORLANE_INSTANCE";

// Where records go from now on (start-up sets it after the clean-up below);
// none are written before. A later call replaces the folder.
void set_root(const fs::path& folder);

// Writes the record of a child that has just started; its path, or an empty
// path when no folder is set or the record could not be written (the child
// runs all the same).
fs::path record_started(pid_t pid);

// Removes a child's record once it has been reaped (an empty path: nothing).
void record_ended(const fs::path& record);

// A process's start time in clock ticks after boot, while it runs (a zombie
// no longer counts).
std::optional<std::uint64_t> start_time(pid_t pid);

// Ends, with SIGKILL to its process group, every child recorded in `folder`
// whose starting instance no longer runs and which is still the same
// process, and removes those records (and records of processes long gone).
// Children of an instance that still runs are left alone. Waits up to two
// seconds for the ended ones to go. Returns the ended process ids.
std::vector<pid_t> end_leftovers(const fs::path& folder);

}  // namespace vorlane::config::children
