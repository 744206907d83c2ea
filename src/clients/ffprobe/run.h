#pragma once
// Running ffprobe on a file. It lives with the ffprobe client so that every
// area above it (stages, commands) can probe.
//
// The file is opened here once, by the rule for files read on the user's
// behalf (config::user_path::open_read: without blocking, refused unless it
// is a regular file), and ffprobe reads that open file through a descriptor
// it inherits (/dev/fd/3), never by name: a pipe, a device or another file
// put at the path after the check never reaches it.
//
// ffprobe runs under the process guard like every other child: the cancel
// of the run it works for and the exit end it (it then fails with
// kInterrupted). A probe that makes no progress (neither CPU time nor bytes
// read, for kStallLimit on end: a file on a hung network mount) is ended and
// fails with kStalled.

#include <chrono>
#include <string>
#include <string_view>

#include "clients/ffprobe/probe.h"
#include "error/error.h"

namespace vorlane::clients::ffprobe {

// How long a probe may go without any progress before it is ended. Far beyond
// any probe's pause on a loaded machine.
inline constexpr std::chrono::seconds kStallLimit{120};

// How the failures of a probe that was ended begin: by a stop of its run (or
// the exit), and for want of progress.
inline constexpr std::string_view kInterrupted = "ffprobe interrupted: its run was stopped";
inline constexpr std::string_view kStalled = "ffprobe failed: it made no progress";

// ffprobe's JSON report of a file (its standard output, unchanged).
// Error::NotFound "File not found: PATH" when nothing stands at the path;
// invalid input "error.path.notRegular" when what stands there is not a
// regular file (a folder, a pipe, a device); Error::Ffprobe "failed to run
// ffprobe: …" when the program cannot be started, kInterrupted when a stop
// of its run ended it, kStalled "… on FILE for N s" when it made no
// progress, "ffprobe failed: …" with its standard error when it exits
// unsuccessfully or is ended otherwise.
Result<std::string> run_ffprobe(const std::string& path);

// The same on a file already opened and checked (a regular file): ffprobe
// reads this descriptor. `shown` names the file in messages.
Result<std::string> run_ffprobe_on(int fd, const std::string& shown,
                                   std::chrono::milliseconds stall_limit = kStallLimit);

// run_ffprobe, then parse_proxy_inputs.
Result<ProxyProbe> probe_source(const std::string& path);

// run_ffprobe_on, then parse_proxy_inputs.
Result<ProxyProbe> probe_source_on(int fd, const std::string& shown);

}  // namespace vorlane::clients::ffprobe
