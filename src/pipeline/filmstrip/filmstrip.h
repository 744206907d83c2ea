#pragma once
// The editor's filmstrip: JPEG thumbnails 90 lines high on a grid of times
// k x M (M = 1, 2, 4 ... 1,024 s), cached as "f_{M}_{k}.jpg" in the video's
// cache folder and made by ffmpeg only when missing. A thumbnail appears
// under its name only when complete and made by an ffmpeg run that finished
// well. Temporary names are the request's own (config::artifacts::
// temporary_name), so two requests for the same window at once (the editor
// scrolling) never rename or delete each other's files; the later rename of
// an identical picture simply replaces the earlier one.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "domain/filmstrip.h"
#include "error/error.h"

namespace vorlane::pipeline::filmstrip {

namespace fs = std::filesystem;

inline constexpr std::uint32_t kHeight = 90;
inline constexpr std::int64_t kMaxFrames = 120;

// The grid step for a requested interval: the smallest 1,000 x 2^k ms that
// is at least max(interval, 1,000), at most 1,024,000.
std::int64_t step_for(std::int64_t interval_ms);

// Runs ffmpeg with the arguments to its end. Error::Ffmpeg "filmstrip
// aborted: app shutting down" when the application is going down,
// "filmstrip ffmpeg wait failed: {}", and "filmstrip ffmpeg exited {code}:
// {last line}" or "... was ended by signal {n}" for an unsuccessful run.
Result<void> run_ffmpeg(const std::vector<std::string>& args);

using Runner = std::function<Result<void>(const std::vector<std::string>& args)>;

// The thumbnails of [start_ms, end_ms] that exist after making the missing
// ones. Error::Internal "filmstrip window inverted: {s}..{e}", "filmstrip
// request too large: {n} frames at {M} ms"; Error::Io when the folder cannot
// be made; the runner's error, after its files are removed. Steps under 8 s
// make each run of consecutive missing thumbnails with one ffmpeg run;
// longer steps seek once per thumbnail.
Result<domain::Filmstrip> ensure(const fs::path& source, const fs::path& cache_dir, std::int64_t interval_ms,
                                 std::int64_t start_ms, std::int64_t end_ms);

// The same with the ffmpeg runner given (tests count the runs).
Result<domain::Filmstrip> ensure_with(const Runner& runner, const fs::path& source, const fs::path& cache_dir,
                                      std::int64_t interval_ms, std::int64_t start_ms, std::int64_t end_ms);

}  // namespace vorlane::pipeline::filmstrip
