/*
 * Runs a child process with both output streams piped: the calling thread passes standard output
 * line by line to a callback while a second thread condenses standard error into a short summary.
 * run_guarded is the common core; run_ffmpeg_with puts a progress parser in front of it and turns
 * an unsuccessful exit into an error, while stream_child returns the outcome as it is. The two
 * threads share one mutex-guarded StderrContext. Standard output has to be drained before the
 * wait, because a child blocked on a full pipe would never exit.
 */
#include "clients/ffmpeg/run.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include "clients/ffmpeg/parse.h"
#include "base/text.h"
#include "config/assets.h"

namespace vorlane::clients::ffmpeg {
namespace {

namespace process = config::process;

constexpr std::size_t kBufferSize = 8192;
constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

constexpr std::array<std::string_view, 7> kErrorSignatures = {
    "[Eval @",
    "Invalid data found",
    "No such file or directory",
    "Unable to find a suitable output format",
    "Error opening",
    "Error initializing",
    "Cannot load",
};

bool is_error_line(std::string_view line) {
    // This one counts only at the very start of the line, while the signatures below match
    // anywhere in it.
    if (line.starts_with("ERROR:")) return true;
    for (std::string_view signature : kErrorSignatures)
        if (line.find(signature) != std::string_view::npos) return true;
    return false;
}

// The context shared by the caller and the standard-error thread.
struct SharedContext {
    std::mutex mutex;
    StderrContext context;
};

// Owns the descriptor, so the pipe closes when the reading ends. The lock is taken per line and
// not around the blocking read.
void read_stderr(process::UniqueFd fd, const std::shared_ptr<SharedContext>& shared) {
    read_lines(fd.get(), [&](std::string_view raw) {
        const std::string_view line = text::trim(raw);
        if (line.empty()) return;
        std::lock_guard lock(shared->mutex);
        shared->context.take(line);
    });
}

// Starts the command through the guard, reads standard error on a thread and
// standard output here, waits, and returns the exit status with the summary.
struct Finished {
    process::ExitStatus status;
    std::string summary;
};

Result<Finished> run_guarded(process::Command command, const std::function<void(std::string_view)>& on_line) {
    command.stdout_mode = process::Stdio::Pipe;
    command.stderr_mode = process::Stdio::Pipe;
    process::GuardedChild child = TRY(process::GUARD().spawn(std::move(command)));

    // Shared ownership matters on the failed-wait path below: the detached thread may still write
    // to the context after this function has returned, when a local object would be gone.
    auto shared = std::make_shared<SharedContext>();
    std::thread reader;
    if (auto err = child.take_stderr()) {
        try {
            reader = std::thread([shared, fd = std::move(*err)]() mutable { read_stderr(std::move(fd), shared); });
        } catch (const std::exception&) {
            // std::thread throws when no thread can be started. The process ends here, so the code
            // below can count on a captured standard error being drained.
            std::fputs("failed to spawn thread\n", stderr);
            std::abort();
        }
    }

    if (auto out = child.take_stdout()) read_lines(out->get(), on_line);
    // The pipe is closed when `out` goes away here.

    auto status = child.wait();
    if (!status) {
        // The thread ends by itself once the child's end of the pipe closes.
        if (reader.joinable()) reader.detach();
        return unexpected(std::move(status).error());
    }
    // Join before locking: the reader needs the same mutex for each line, so joining while holding
    // it could deadlock. A summary taken before the join could also miss the last lines.
    if (reader.joinable()) reader.join();

    std::lock_guard lock(shared->mutex);
    return Finished{*status, shared->context.summary()};
}

}  // namespace

std::string truncate(std::string_view text) {
    // The ellipsis comes on top of the limit: a text of 241 characters keeps 240 and gains one.
    if (text::char_count(text) <= kMaxLineChars) return std::string(text);
    return std::string(text.substr(0, text::prefix_bytes(text, kMaxLineChars))) + "\xE2\x80\xA6";
}

void StderrContext::take(std::string_view line) {
    if (!first_error && is_error_line(line)) first_error = truncate(line);
    last_line = std::string(line);
}

std::string StderrContext::summary() const {
    // first_error is stored truncated, so the last line must be cut the same way before the
    // comparison. Otherwise one long error line that is also the last would appear twice.
    std::string last = truncate(last_line);
    if (first_error && *first_error != last) return *first_error + " (" + last + ")";
    return last;
}

void read_lines(int fd, const std::function<void(std::string_view)>& on_line) {
    std::array<char, kBufferSize> buffer{};
    std::string line;
    bool overlong = false;  // the current line passed kMaxLineBytes: drop until its end
    const auto add = [&](const char* data, std::size_t size) {
        if (overlong) return;
        // line never grows past kMaxLineBytes, so this cannot wrap below zero. With 6 bytes of
        // room and 10 arriving, 6 are kept and the rest of the line is dropped; a line that fits
        // exactly is not overlong.
        const std::size_t room = kMaxLineBytes - line.size();
        line.append(data, std::min(size, room));
        overlong = size > room;
    };
    const auto finish = [&] {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        on_line(text::lossy(line));
        line.clear();
        overlong = false;
    };
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A signal may interrupt the read without ending the stream, so only EINTR is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const char* data = buffer.data();
        std::size_t rest = static_cast<std::size_t>(n);
        while (rest > 0) {
            const auto* nl = static_cast<const char*>(std::memchr(data, '\n', rest));
            if (nl == nullptr) {
                add(data, rest);
                break;
            }
            // For the bytes "ab\ncd", len is 2, "ab" is reported, and the remaining "cd" waits in
            // `line` for the next read.
            const auto len = static_cast<std::size_t>(nl - data);
            add(data, len);
            finish();
            data = nl + 1;
            rest -= len + 1;
        }
    }
    // A stream that ends in a line feed leaves nothing pending, so no extra empty line is
    // reported.
    if (!line.empty() || overlong) finish();
}

Result<void> run_ffmpeg_with(std::vector<std::string> args, const events::pipeline::ProgressFn& progress,
                             double total_secs, const std::vector<int>& pass_fds) {
    process::Command command(config::assets::bin("ffmpeg"), std::move(args));
    command.pass_fds = pass_fds;
    // Microseconds, to match the parsed position: with a total of 20 s, a position of 5,000,000
    // gives 0.25. Negative totals become 0, which switches reporting off.
    const double total_us = std::isnan(total_secs) ? 0.0 : std::max(total_secs * 1'000'000.0, 0.0);
    const auto on_line = [&](std::string_view line) {
        if (!(total_us > 0.0) || !progress) return;
        const auto position = clients::ffmpeg::parse_progress_us(line);
        if (!position) return;
        progress(std::min(static_cast<double>(*position) / total_us, 1.0));
    };
    const Finished done = TRY(run_guarded(std::move(command), on_line));
    if (done.status.success()) return {};
    return unexpected(Error::ffmpeg(done.summary.empty() ? "ffmpeg failed." : done.summary));
}

Result<void> run_ffmpeg(std::vector<std::string> args, const events::pipeline::StageProgress& stage,
                        const events::AppHandle& app, double total_secs) {
    // The lambda refers to stage and app by reference, which holds because it is called only while
    // run_ffmpeg_with is running.
    return run_ffmpeg_with(
        std::move(args), [&](double fraction) { stage.emit(app, fraction); }, total_secs);
}

Result<StreamOutcome> stream_child(process::Command command, const std::function<void(std::string_view)>& on_line) {
    const Finished done = TRY(run_guarded(std::move(command), on_line));
    return StreamOutcome{done.status.success(), done.summary};
}

}  // namespace vorlane::clients::ffmpeg
