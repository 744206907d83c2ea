/*
 * Runs ffmpeg's scene detection over a proxy video and turns the times it prints on standard error
 * into one ascending list of cuts. detect hands each range to detect_run, which collects times
 * counted from the range's start, shifts them to source time and lets keep_cuts drop those too
 * close to an edge or to each other. The ranges run one after another, with a running offset that
 * carries progress from one to the next. The first failing run ends the call, and the cuts found
 * until then are not returned.
 */
#include "pipeline/shots/shots.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "clients/ffmpeg/args.h"
#include "clients/ffmpeg/parse.h"
#include "clients/ffmpeg/run.h"
#include "config/assets.h"
#include "config/env.h"
#include "config/process.h"
#include "config/should_stop.h"

namespace vorlane::pipeline::shots {

namespace process = config::process;

ShotConfig ShotConfig::from_env() {
    ShotConfig config;
    config.threshold = static_cast<float>(config::env::shots_threshold());
    return config;
}

// Greedy from left to right: with start 0, end 10'000 and a minimum of 500, the cuts 300, 700,
// 1'000, 1'300 and 9'700 give 700 and 1'300. 300 is too near the start, 1'000 too near 700, and
// 9'700 too near the end.
std::vector<std::int64_t> keep_cuts(std::vector<std::int64_t> raw, std::int64_t start,
                                    std::optional<std::int64_t> end, std::uint64_t min_shot_ms) {
    std::erase_if(raw, [&](std::int64_t t) { return t <= start || (end && t >= *end); });
    std::sort(raw.begin(), raw.end());
    raw.erase(std::unique(raw.begin(), raw.end()), raw.end());
    if (min_shot_ms == 0 || raw.empty()) return raw;
    const auto m = static_cast<std::int64_t>(min_shot_ms);
    std::vector<std::int64_t> kept;
    // The distance is taken from the last kept cut, not the last one seen, so cuts every 200 ms
    // from start 0 still give 600 and 1'200.
    std::int64_t reference = start;
    for (std::int64_t t : raw)
        if (t - reference >= m) kept.push_back(reference = t);
    if (end)
        while (!kept.empty() && *end - kept.back() < m) kept.pop_back();
    return kept;
}

namespace {

// `offset` is the length of the ranges already done and, like `total`, serves progress only; it
// plays no part in the cut times.
Result<std::vector<std::int64_t>> detect_run(const fs::path& proxy, std::optional<chunking::Range> range,
                                             const ShotConfig& config, std::int64_t offset, std::int64_t total,
                                             const events::pipeline::ProgressFn& progress) {
    std::optional<clients::ffmpeg::MsRange> ms;
    if (range) ms = clients::ffmpeg::MsRange{range->start_ms, range->end_ms};
    process::Command command(config::assets::bin("ffmpeg"),
                             clients::ffmpeg::scene_detect_args(proxy.string(), config.analysis_height, ms,
                                                                config.threshold));
    command.stdout_mode = process::Stdio::Null;
    command.stderr_mode = process::Stdio::Pipe;
    process::GuardedChild child = TRY(process::GUARD().spawn(std::move(command)));
    std::optional<process::UniqueFd> err = child.take_stderr();
    if (!err) {
        child.kill();
        (void)child.wait();
        return unexpected(Error::shots("scene-detect stderr unavailable"));
    }

    // The whole stream is read even after a stop, so the killed child never
    // blocks on a full pipe while it is waited for.
    std::vector<std::int64_t> times;
    bool stopped = false;
    clients::ffmpeg::read_lines(err->get(), [&](std::string_view line) {
        if (stopped) return;
        if (config::should_stop()) {
            stopped = true;
            child.kill();
            return;
        }
        const auto t = clients::ffmpeg::parse_scene_time(line);
        if (!t) return;
        times.push_back(*t);
        // With 10'000 ms done of 20'000, a cut at 5'000 reports 0.75. The whole-file run has a
        // total of 0 and so reports nothing here.
        if (total > 0 && progress)
            progress(std::clamp(static_cast<double>(*t + offset) / static_cast<double>(total), 0.0, 0.99));
    });
    auto status = child.wait();
    // Tested before the exit status, since a child killed for the stop would otherwise be reported
    // as an ffmpeg failure.
    if (stopped) return unexpected(Error::shots("shot detection interrupted"));
    if (!status) return unexpected(Error::shots("waiting on scene-detect ffmpeg failed: " + status.error().technical_text()));
    if (!status->success()) {
        const std::string how = status->code() ? "exit status: " + std::to_string(*status->code())
                                               : "signal: " + std::to_string(status->signal().value_or(0));
        return unexpected(Error::shots("scene-detect ffmpeg exited with " + how));
    }

    // keep_cuts compares with source times, so the shift comes first: 2'500 in a range starting at
    // 60'000 becomes 62'500.
    const std::int64_t base = range ? range->start_ms : 0;
    for (std::int64_t& t : times) t += base;
    return keep_cuts(std::move(times), base, range ? std::optional(range->end_ms) : std::nullopt, config.min_shot_ms);
}

}  // namespace

Result<std::vector<std::int64_t>> detect(const fs::path& proxy, const std::vector<chunking::Range>& ranges,
                                         const ShotConfig& config, const events::pipeline::ProgressFn& progress) {
    std::int64_t total = 0;
    for (const auto& r : ranges) total += std::max<std::int64_t>(r.end_ms - r.start_ms, 0);

    std::vector<std::int64_t> cuts;
    if (ranges.empty()) {
        cuts = TRY(detect_run(proxy, std::nullopt, config, 0, total, progress));
    } else {
        std::int64_t offset = 0;
        for (const auto& r : ranges) {
            // Skipped ranges also count as 0 in `total`. A list holding only such ranges gives no
            // cuts and no ffmpeg run, unlike an empty list, which means the whole file.
            if (r.start_ms >= r.end_ms) continue;
            auto found = TRY(detect_run(proxy, r, config, offset, total, progress));
            cuts.insert(cuts.end(), found.begin(), found.end());
            offset += r.end_ms - r.start_ms;
        }
    }
    // Overlapping ranges can report the same cut twice, and the caller's ranges need not be in
    // time order.
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    if (progress) progress(1.0);
    return cuts;
}

}  // namespace vorlane::pipeline::shots
