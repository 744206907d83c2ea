#pragma once
// Running ffmpeg and other tools as guarded children: progress from standard
// output, a one-line error summary from standard error, and the exit status.
//
//   TRY(clients::ffmpeg::run_ffmpeg_with(ffmpeg::remux_args(src, out, {}), on_fraction, duration_secs));
//
// Every child starts through config::process::GUARD(), so a cancel request or
// the exit kills it; the runner never kills a child itself and does not poll
// the cancel flag. A killed child comes back as an unsuccessful run; callers
// that must tell a cancel from a failure test config::should_stop() after
// the call.
//
// Both pipes are read to their end, lossily decoded (a byte that is not
// UTF-8 becomes U+FFFD): a line of foreign bytes never stops the reading, so
// a child that keeps writing never blocks on a full pipe. Standard error is
// read on a thread of its own.
//
// The runner lives with the ffmpeg client (not with the command handlers) so
// that the other tool clients (yt-dlp) can run their children through it.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/process.h"
#include "error/error.h"
#include "events/app_handle.h"
#include "events/pipeline.h"

namespace vorlane::clients::ffmpeg {

// The longest text an error summary keeps of one line, in characters.
inline constexpr std::size_t kMaxLineChars = 240;

// `text` cut to kMaxLineChars characters (Unicode scalar values) followed by
// "…"; unchanged when it has no more than that.
std::string truncate(std::string_view text);

// What a run records of a child's standard error.
struct StderrContext {
    std::string last_line;                   // latest non-empty line, trimmed, whole
    std::optional<std::string> first_error;  // first line matching an error signature, truncated

    // Records one trimmed, non-empty line. It becomes `first_error` when none
    // is set and it starts with "ERROR:" or contains one of "[Eval @",
    // "Invalid data found", "No such file or directory", "Unable to find a
    // suitable output format", "Error opening", "Error initializing",
    // "Cannot load" (case-sensitive); it always becomes `last_line`.
    void take(std::string_view line);

    // "FIRST_ERROR (LAST_LINE)" when both are known and differ, else the
    // (truncated) last line; empty when no line arrived.
    std::string summary() const;
};

// Reads `fd` to its end through an 8,192-byte buffer and calls `on_line`
// with every line, decoded lossily, without its line feed (and a carriage
// return before it). A last line without a line feed counts. A line longer
// than 1 MiB is cut there; the rest of it is read and dropped. Stops at the
// end of the stream or at a read failure other than an interruption.
void read_lines(int fd, const std::function<void(std::string_view line)>& on_line);

// Runs ffmpeg (config::assets::bin("ffmpeg")) with `args` and reports
// position / total as fractions 0..1 from its "out_time_us=" progress lines.
// A total that is not above 0 (or not a number) reports nothing; standard
// output is drained all the same. Fails with Error::Io when ffmpeg cannot be
// started or waited for, with Error::Ffmpeg and the stderr summary ("ffmpeg
// failed." when standard error stayed blank) when it exits unsuccessfully
// or is killed. `pass_fds` are open files ffmpeg inherits and reads by the
// names config::process::passed_fd_path gives them ("/dev/fd/3", …).
Result<void> run_ffmpeg_with(std::vector<std::string> args, const events::pipeline::ProgressFn& progress,
                             double total_secs, const std::vector<int>& pass_fds = {});

// run_ffmpeg_with whose progress goes to the stage reporter of a job.
Result<void> run_ffmpeg(std::vector<std::string> args, const events::pipeline::StageProgress& stage,
                        const events::AppHandle& app, double total_secs);

// How a streamed child ended.
struct StreamOutcome {
    bool success = false;  // a normal exit with code 0
    std::string summary;   // StderrContext::summary
};

// Runs a prepared command (program, arguments, environment as the caller
// built them; its standard output and error are set to pipes here) and hands
// every line of standard output to `on_line` on the calling thread. The
// outcome comes back whatever the exit status; Error::Io only when the child
// cannot be started or waited for.
Result<StreamOutcome> stream_child(config::process::Command command,
                                   const std::function<void(std::string_view line)>& on_line);

}  // namespace vorlane::clients::ffmpeg
