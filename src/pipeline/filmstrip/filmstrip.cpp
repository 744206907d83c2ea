/*
 * Turns a time window into indices on a grid of steps, looks up which thumbnails are absent or
 * empty in the cache folder, has ffmpeg make those and lists the pictures found afterwards. The
 * runner gets nothing but an argument list, so the naming, moving and clean-up of files stay in
 * ensure_with. Short steps let one ffmpeg run write a numbered series that is then renamed, while
 * long steps make one temporary file per picture. The cache folder is the only state that passes
 * from one call to the next.
 */
#include "pipeline/filmstrip/filmstrip.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "base/saturate.h"
#include "clients/ffmpeg/args.h"
#include "clients/ffmpeg/run.h"
#include "config/artifacts.h"
#include "config/assets.h"
#include "config/process.h"

namespace vorlane::pipeline::filmstrip {

namespace process = config::process;

namespace {

// True for an empty file too, unlike present: the clean-up loop has to find and remove even a
// zero-length picture.
bool entry_at(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// A picture in the cache; an empty file (a power cut before the disk had
// it: the cache is not synced) is made again.
bool present(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && info.st_size > 0;
}

// The step is part of the name because the same k means another time on another grid: k = 3 is 6 s
// at a step of 2,000 and 12 s at 4,000.
std::string thumb_name(std::int64_t step, std::int64_t k) {
    return "f_" + std::to_string(step) + "_" + std::to_string(k) + ".jpg";
}

// The padding has to match the "%05d" in the pattern given to ffmpeg, or the pictures would not be
// found again: number 7 gives prefix + "00007.jpg".
std::string numbered(const std::string& prefix, std::int64_t i) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%05lld", static_cast<long long>(i));
    return prefix + digits + ".jpg";
}

}  // namespace

std::int64_t step_for(std::int64_t interval_ms) {
    // The upper limit is 1,000 x 2^10, so the doubling lands on it exactly. An interval of 3,000
    // passes 1,000 and 2,000 and stops at 4,000.
    const std::int64_t cap = std::min<std::int64_t>(std::max<std::int64_t>(interval_ms, 1000), 1'024'000);
    std::int64_t step = 1000;
    while (step < cap) step *= 2;
    return step;
}

Result<void> run_ffmpeg(const std::vector<std::string>& args) {
    // Tested before the spawn, so that no new ffmpeg starts once the shut-down has begun.
    if (process::GUARD().shutting_down()) return unexpected(Error::ffmpeg("filmstrip aborted: app shutting down"));
    process::Command command(config::assets::bin("ffmpeg"), args);
    command.stdout_mode = process::Stdio::Null;
    command.stderr_mode = process::Stdio::Pipe;
    process::GuardedChild child = TRY(process::GUARD().spawn(std::move(command)));
    std::string last;
    // Standard error is read to its end before the wait: a child blocked on a full pipe would
    // never exit. Just the last line is kept, for the error text.
    if (auto err = child.take_stderr())
        clients::ffmpeg::read_lines(err->get(), [&](std::string_view line) { last = line; });
    auto status = child.wait();
    if (!status) return unexpected(Error::ffmpeg("filmstrip ffmpeg wait failed: " + status.error().technical_text()));
    if (!status->success()) {
        const std::string how = status->code() ? "exited " + std::to_string(*status->code())
                                               : "was ended by signal " + std::to_string(status->signal().value_or(0));
        return unexpected(Error::ffmpeg("filmstrip ffmpeg " + how + (last.empty() ? "" : ": " + last)));
    }
    return {};
}

Result<domain::Filmstrip> ensure_with(const Runner& runner, const fs::path& source, const fs::path& cache_dir,
                                      std::int64_t interval_ms, std::int64_t start_ms, std::int64_t end_ms) {
    const std::int64_t step = step_for(interval_ms);
    if (end_ms < start_ms)
        return unexpected(Error::internal("filmstrip window inverted: " + std::to_string(start_ms) + ".." +
                                          std::to_string(end_ms)));
    // The start is rounded down and the end up, so the grid covers the whole window, and times
    // below 0 count as 0. With a step of 2,000, 3,500..7,000 gives k = 1..4, which is 2 s to 8 s.
    const std::int64_t first = std::max<std::int64_t>(start_ms, 0) / step;
    const std::int64_t last = sat::ceil_div(std::max<std::int64_t>(end_ms, 0), step);
    // Both ends count, and the limit applies before the cache is looked at, so a window that is
    // too long is refused even when all its pictures exist.
    if (last - first + 1 > kMaxFrames)
        return unexpected(Error::internal("filmstrip request too large: " + std::to_string(last - first + 1) +
                                          " frames at " + std::to_string(step) + " ms"));
    std::error_code ec;
    fs::create_directories(cache_dir, ec);
    if (ec) return unexpected(Error::io(ec, cache_dir.string()));

    std::vector<std::int64_t> missing;
    for (std::int64_t k = first; k <= last; ++k)
        if (!present(cache_dir / thumb_name(step, k))) missing.push_back(k);

    const double step_secs = static_cast<double>(step) / 1000.0;
    if (step < 8000) {
        for (std::size_t i = 0; i < missing.size();) {
            // j ends one past the run of consecutive indices: missing 3, 4, 5, 9 gives one run for
            // 3..5 and another for 9.
            std::size_t j = i + 1;
            while (j < missing.size() && missing[j] == missing[j - 1] + 1) ++j;
            const std::int64_t k0 = missing[i];
            const auto z = static_cast<std::int64_t>(j - i);
            // This request's own numbered files; taken into the cache only
            // when ffmpeg finished well (a killed one leaves a short picture).
            const std::string pattern =
                (cache_dir / config::artifacts::temporary_name(cache_dir / thumb_name(step, k0), "-%05d.jpg")).string();
            const std::string prefix = pattern.substr(0, pattern.size() - std::string_view("%05d.jpg").size());
            // The result is held back instead of returned at once, because the numbered files have
            // to be removed first when the run failed.
            Result<void> ran = runner(clients::ffmpeg::filmstrip_window_args(
                source.string(), kHeight, pattern, static_cast<double>(k0) * step_secs,
                static_cast<double>(z) * step_secs, step_secs));
            // Picture numbers start at 1, so picture n belongs to index k0 + n - 1: with k0 = 3,
            // picture 2 becomes index 4. The first number without a file ends the loop.
            for (std::int64_t n = 1;; ++n) {
                const fs::path file = numbered(prefix, n);
                if (!entry_at(file)) break;
                if (ran && n <= z) fs::rename(file, cache_dir / thumb_name(step, k0 + n - 1), ec);
                // Removes what must not stay: pictures of a failed run, pictures beyond the z
                // asked for, and one whose rename failed.
                if (!ran || n > z || ec) fs::remove(file, ec);
            }
            // A failure ends the whole request here; thumbnails from earlier runs of the loop stay
            // in the cache.
            TRY(ran);
            i = j;
        }
    } else {
        for (std::int64_t k : missing) {
            // A file of this request's own; dropped unless ffmpeg finished
            // well and wrote a picture (past the end it writes none).
            auto part = TRY(config::artifacts::TempFile::create_beside(cache_dir / thumb_name(step, k)));
            TRY(runner(clients::ffmpeg::filmstrip_seek_args(source.string(), kHeight, part.path().string(),
                                                            static_cast<double>(k) * step_secs)));
            struct stat written {};
            if (::stat(part.path().c_str(), &written) == 0 && written.st_size > 0)
                TRY(part.publish(config::artifacts::Sync::No));
        }
    }

    domain::Filmstrip strip{.interval_ms = step, .height = kHeight, .frames = {}};
    // Goes over the whole grid again, not just the missing indices, since cached pictures belong
    // in the answer too. An index that still has no picture is left out, so neighbouring frames
    // can be more than one step apart.
    for (std::int64_t k = first; k <= last; ++k) {
        const fs::path file = cache_dir / thumb_name(step, k);
        if (present(file)) strip.frames.push_back({k * step, file.string()});
    }
    return strip;
}

Result<domain::Filmstrip> ensure(const fs::path& source, const fs::path& cache_dir, std::int64_t interval_ms,
                                 std::int64_t start_ms, std::int64_t end_ms) {
    return ensure_with(run_ffmpeg, source, cache_dir, interval_ms, start_ms, end_ms);
}

}  // namespace vorlane::pipeline::filmstrip
