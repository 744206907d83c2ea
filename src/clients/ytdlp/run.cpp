#include "clients/ytdlp/run.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <thread>

#include "clients/ffmpeg/run.h"
#include "clients/ffmpeg/text.h"
#include "base/text.h"
#include "clients/ytdlp/output.h"
#include "config/assets.h"
#include "config/process.h"
#include "config/should_stop.h"
#include "error/user.h"

namespace vorlane::clients::ytdlp {
namespace {

namespace process = config::process;
using std::chrono::nanoseconds;

constexpr nanoseconds kMaxDelay = std::chrono::seconds(30);
constexpr nanoseconds kWaitSlice = std::chrono::milliseconds(200);

process::Command ytdlp_command(Args args) {
    process::Command command(config::assets::bin("yt-dlp"), std::move(args));
    config::assets::with_bundled_path(command);
    return command;
}

// Waits out `delay` in slices, asking before each whether the run must stop.
// False when it stopped early.
bool wait_unless_stopped(nanoseconds delay) {
    while (delay > nanoseconds::zero()) {
        if (config::should_stop()) return false;
        const nanoseconds slice = std::min(delay, kWaitSlice);
        std::this_thread::sleep_for(slice);
        delay -= slice;
    }
    return true;
}

// The retry loop shared by both forms: `attempt` runs once and gives the
// result or the failure; `retryable` says whether a failure may be retried at
// all (a program that cannot start is not).
template <class T>
Result<T> retry_loop(const RetryPolicy& policy, const std::function<Result<T>()>& attempt_once,
                     const std::function<bool(const Error&)>& retryable) {
    for (std::uint32_t attempt = 1;; ++attempt) {
        Result<T> result = attempt_once();
        if (result) return result;
        const Error& failure = result.error();
        if (!retryable(failure)) return result;
        if (attempt >= policy.max_attempts) return result;
        if (!error::user::ytdlp_is_transient(failure.text())) return result;

        const nanoseconds delay = retry_delay(policy, attempt);
        const float delay_secs = std::chrono::duration<float>(delay).count();
        std::fprintf(stderr, "yt-dlp: attempt %u of %u failed (%s); retrying in %ss\n", attempt,
                     policy.max_attempts, failure.technical_text().c_str(),
                     clients::ffmpeg::plain_number(delay_secs).c_str());
        // A stop asked for during the failed attempt (which it probably
        // caused) or the wait ends the loop with that failure.
        if (config::should_stop() || !wait_unless_stopped(delay)) return result;
    }
}

std::string failed_to_run(const Error& error) {
    const IoError* io = error.io_error();
    return "failed to run yt-dlp: " + (io != nullptr ? io->system_text() : error.technical_text());
}

// One metadata attempt: a plain child with both outputs collected.
Result<std::string> probe_once(const std::string& link) {
    process::Command command = ytdlp_command(metadata_args(link));
    command.stdout_mode = process::Stdio::Pipe;
    command.stderr_mode = process::Stdio::Pipe;
    // Under the application's guard like every child: the exit ends it, and
    // a cancel only when the probe runs for the cancelled run (a link pasted
    // in the page runs for none).
    auto child = process::GUARD().spawn(std::move(command));
    if (!child) return unexpected(Error::yt_dlp(failed_to_run(child.error())));

    auto [out_text, err_text] = process::read_outputs(*child);

    const auto status = child->wait();
    if (!status) return unexpected(Error::yt_dlp(failed_to_run(status.error())));
    if (!status->success()) return unexpected(Error::yt_dlp(error_lines(text::lossy(err_text))));
    return out_text;
}

bool ends_with_web_link(const Args& args) {
    return args.size() >= 2 && args[args.size() - 2] == "--" && is_web_link(args.back());
}

}  // namespace

nanoseconds retry_delay(const RetryPolicy& policy, std::uint32_t attempt) {
    const std::uint32_t doublings = std::min<std::uint32_t>(attempt == 0 ? 0 : attempt - 1, 4);
    const auto factor = static_cast<nanoseconds::rep>(1) << doublings;
    const nanoseconds::rep base = std::max<nanoseconds::rep>(policy.base_delay.count(), 0);
    if (base > std::numeric_limits<nanoseconds::rep>::max() / factor) return kMaxDelay;
    return std::min(nanoseconds(base * factor), kMaxDelay);
}

Result<void> with_retries(const RetryPolicy& policy, const Args& args, const events::pipeline::ProgressFn& progress) {
    if (!ends_with_web_link(args)) return unexpected(Error::invalid_input(i18n::Msg("error.link.unsupported")));

    const auto on_line = [&](std::string_view line) {
        if (!progress) return;
        if (const auto fraction = parse_progress(line)) progress(*fraction);
    };
    const std::function<Result<void>()> attempt = [&]() -> Result<void> {
        const auto outcome = TRY(clients::ffmpeg::stream_child(ytdlp_command(args), on_line));
        if (outcome.success) return {};
        return unexpected(Error::yt_dlp(outcome.summary.empty() ? "yt-dlp failed." : outcome.summary));
    };
    // Only yt-dlp's own failures are retried; a program that cannot start
    // (Error::Io) fails at once.
    return retry_loop<void>(policy, attempt, [](const Error& e) { return e.is(Error::Kind::YtDlp); });
}

Result<std::string> with_retries(const RetryPolicy& policy, const std::string& link) {
    TRY(require_web_link(link));
    return retry_loop<std::string>(
        policy, [&] { return probe_once(link); }, [](const Error&) { return true; });
}

Result<void> run_ytdlp(const Args& args, const events::pipeline::ProgressFn& progress) {
    return with_retries(kDownloadPolicy, args, progress);
}

}  // namespace vorlane::clients::ytdlp
