#pragma once
// Records of running children, so that a start after a crash can end what
// the crashed instance left behind. Each child started by the process guard
// gets a file "<pid>.child" in the children folder while it runs, naming the
// child and the instance that started it by process id and start time (and
// the boot), so a process id the system has since given to another program
// is never taken for one of ours.
//
// The parent-death signal ends a child with the application in almost every
// case; the records are for the rest: a program that was not yet running its
// own code, and above all the members of a child's process group (what the
// child started in turn, such as the ffmpeg of a yt-dlp), which outlive
// their leader. Every child carries the mark of its instance in its
// environment (kInstanceMark), and what it starts inherits it: once the
// leader is gone, the mark is what shows that a process of its group is
// still ours and not of a later group that reuses the id.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::config::children {

namespace fs = std::filesystem;

// The environment variable that carries the mark of the instance that
// started a child: "<pid>:<start time>:<boot id>".
inline constexpr const char* kInstanceMark = "VORLANE_INSTANCE";

// This instance's mark.
const std::string& instance_mark();

// Where records go from now on (start-up sets it after the clean-up below);
// none are written before. A later call replaces the folder.
void set_root(const fs::path& folder);

// Writes the record of a child that has just started; its path, or an empty
// path when no folder is set or the record could not be written (the child
// runs all the same). The record is written beside its name first, under a
// partial name that carries this instance's pid and start time
// ("<child>.<pid>-<start>.child.tmp").
fs::path record_started(pid_t pid);

// Removes a child's record once it has been reaped (an empty path: nothing).
void record_ended(const fs::path& record);

// A process's start time in clock ticks after boot, while it runs (a zombie
// no longer counts).
std::optional<std::uint64_t> start_time(pid_t pid);

// Ends, with SIGKILL, what the children recorded in `folder` left running
// when their instance no longer runs, and removes those records (and records
// of processes long gone, and partial records whose writer has ended).
// Ended are: the recorded child while it is still the same process, and
// every member of its process group started after it, while the child still
// runs (its group id cannot have been given to another group then) or,
// once it is gone, when the member carries the mark of the record's
// instance, or when a member that carries it is in the group all the while
// the others are listed (a member that cleared its environment is found so). Each process is signalled through a process descriptor opened
// before its identity is checked. Children of an instance that still runs,
// and their partial records, are left alone. Waits up to two seconds for the
// ended processes to go. Returns the recorded child ids whose group was
// ended.
std::vector<pid_t> end_leftovers(const fs::path& folder);

}  // namespace vorlane::config::children
