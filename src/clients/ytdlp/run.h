#pragma once
// Running yt-dlp: downloads under the process guard with progress, and the
// metadata probe of a link, both repeated with growing waits while a failure
// looks transient (network trouble, rate limits, unexplained failures).
//
// yt-dlp is config::assets::bin("yt-dlp") (the asset tree's bin/yt-dlp when
// present, else the system's), run with the tool environment of the asset
// tree (DENO_DIR in its deno-cache folder; the bin folder is not on PATH,
// ffmpeg is passed by path).
//
//   TRY(ytdlp::with_retries(ytdlp::kDownloadPolicy, args, on_fraction));
//   std::string json = TRY(ytdlp::with_retries(ytdlp::kProbePolicy, link));

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "clients/ytdlp/args.h"
#include "error/error.h"
#include "events/pipeline.h"

namespace vorlane::clients::ytdlp {

struct RetryPolicy {
    std::chrono::nanoseconds base_delay{0};  // wait before the second attempt; doubles after
    std::uint32_t max_attempts = 1;          // attempts in all, the first included
};

// Downloads: waits of 3 s, then 6 s.
inline constexpr RetryPolicy kDownloadPolicy{std::chrono::seconds(3), 3};
// The metadata probe of a link: one wait of 2 s.
inline constexpr RetryPolicy kProbePolicy{std::chrono::seconds(2), 2};

// The wait after failed attempt `attempt` (1-based): base_delay × 2^min(attempt − 1, 4),
// at most 30 s (an overflowing product counts as more).
std::chrono::nanoseconds retry_delay(const RetryPolicy& policy, std::uint32_t attempt);

// Runs a download list (made by video_download_args or audio_download_args)
// under the process guard; each "[vlprog]" line reaches `progress` as a
// fraction. The list must end with "--" and a web link (else
// Error::InvalidInput "error.link.unsupported", nothing run). An unsuccessful
// exit is Error::YtDlp with the standard-error summary ("yt-dlp failed."
// when standard error stayed blank); it is retried while the policy allows
// and error::user::ytdlp_is_transient says so, with one line on standard
// error per retry. Error::Io when yt-dlp cannot be started (not retried).
// A cancel request or the exit kills the running attempt and ends the wait
// before a retry within 200 ms, returning the last failure.
Result<void> with_retries(const RetryPolicy& policy, const Args& args, const events::pipeline::ProgressFn& progress);

// The metadata probe: yt-dlp's standard output of metadata_args(link) (the
// metadata JSON). Runs as a plain child, outside the process guard: a cancel
// request does not stop it. Failures are Error::YtDlp with error_lines of its
// standard error, or "failed to run yt-dlp: …"; retried as above. A link
// that is not a web link fails at once (Error::InvalidInput).
Result<std::string> with_retries(const RetryPolicy& policy, const std::string& link);

// A download run with the download policy (3 s, 3 attempts).
Result<void> run_ytdlp(const Args& args, const events::pipeline::ProgressFn& progress);

}  // namespace vorlane::clients::ytdlp
