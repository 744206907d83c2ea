/*
 * Decides which file a Full HD render may read. The stored source row and a probe of the preview
 * come first; then a link goes through the cached download and, failing that, a fresh one, while a
 * user's file is judged where it lies. An empty master means the render stays on the preview,
 * whereas an error from the store, a download or most probes goes back to the caller.
 */
#include "commands/master.h"

#include <cmath>
#include <cstdio>
#include <system_error>

#include "clients/ffprobe/run.h"
#include "commands/pipeline.h"
#include "pipeline/source_prep/source_prep.h"
#include "store/video.h"

namespace vorlane::commands::master {
namespace {

namespace pm = ::vorlane::pipeline::master;

// A deletion that fails is ignored: the file left behind is simply probed and judged again on the
// next call.
void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

}  // namespace

// Serves the fresh download and the user's file. The cached download calls accept directly,
// because there the reason decides whether the file is kept.
std::optional<Master> judge(std::string_view video_id, const std::string& path, bool lenient,
                            const clients::ffprobe::ProxyProbe& m, const clients::ffprobe::ProxyProbe& p,
                            double offset_s, double section_start_s) {
    auto verdict = pm::accept(path, lenient, m, p, offset_s, section_start_s);
    if (auto* accepted = std::get_if<Master>(&verdict)) return std::move(*accepted);
    const std::string reason(pm::reason_text(std::get<pm::Rejected>(verdict)));
    std::fprintf(stderr, "master: %.*s: the source is %s \u2014 rendering HD\n", static_cast<int>(video_id.size()),
                 video_id.data(), reason.c_str());
    return std::nullopt;
}

Result<Resolved> resolve(db::Db& db, std::string_view video_id, const fs::path& proxy, const fs::path& masters_dir,
                         double range_start_s, double range_end_s, const events::pipeline::ProgressFn* progress) {
    const auto source = TRY(store::video::get_source(db, video_id));
    const auto proxy_probe = TRY(clients::ffprobe::probe_source(proxy.string()));
    // A stored length of 0 or less means the length is unknown, so section_of gets none.
    const std::optional<double> duration =
        source.duration_secs > 0 ? std::optional<double>(source.duration_secs) : std::nullopt;
    // The section is a start and a duration in seconds, not a start and an end; without one, the
    // whole source is meant.
    const auto section = pipeline::section_of({range_start_s, range_end_s}, duration);
    const std::string id(video_id);

    if (source.source_type == "url") {
        const fs::path cached = masters_dir / (id + ".mp4");
        std::error_code ec;
        if (fs::exists(cached, ec)) {
            auto probe = clients::ffprobe::probe_source(cached.string());
            if (!probe) {
                // An unreadable cached file is not an error: it is deleted and the code falls
                // through to a new download.
                remove_quietly(cached);
            } else {
                // Both offsets are 0 because a download holds just the section, so its own start
                // is already the section's start.
                auto verdict = pm::accept(cached.string(), false, *probe, proxy_probe, 0, 0);
                if (auto* accepted = std::get_if<Master>(&verdict)) return Resolved{std::move(*accepted), false};
                const auto reason = std::get<pm::Rejected>(verdict);
                if (reason == pm::Rejected::ShorterThanWindow || reason == pm::Rejected::DifferentLength) {
                    remove_quietly(cached);  // a download of another range
                } else {
                    std::fprintf(stderr, "master: %s: cached download is %s \u2014 rendering HD\n", id.c_str(),
                                 std::string(pm::reason_text(reason)).c_str());
                    // For other reasons the file stays and nothing is downloaded, so later calls
                    // do not fetch the same link again in vain.
                    return Resolved{};
                }
            }
        }
        // Comes after the cache check, so a caller without a callback can still get a cached
        // master, and a stale one is still deleted.
        if (progress == nullptr) return Resolved{};
        std::optional<clients::ffmpeg::SecondsRange> range;
        if (section) range = clients::ffmpeg::SecondsRange{.start = section->first, .duration = section->second};
        std::optional<std::uint32_t> cap;
        // Rounded up so that the cap never falls below the preview's rate: 29.97 gives 30, and 25
        // stays 25. An unknown rate sets no cap.
        if (proxy_probe.fps > 0) cap = static_cast<std::uint32_t>(std::ceil(proxy_probe.fps));
        const fs::path file = TRY(vorlane::pipeline::source_prep::download_master(id, source.source_path, masters_dir, range, cap, *progress));
        const auto probe = TRY(clients::ffprobe::probe_source(file.string()));
        auto judged = judge(video_id, file.string(), false, probe, proxy_probe, 0, 0);
        // A rejected download is deleted, yet `downloaded` is still true in the result, with no
        // master beside it.
        if (!judged) remove_quietly(file);
        return Resolved{std::move(judged), true};
    }
    if (source.source_type == "file") {
        std::error_code ec;
        if (!fs::exists(source.source_path, ec)) {
            std::fprintf(stderr, "master: %s: the original file is gone \u2014 rendering HD\n", id.c_str());
            return Resolved{};
        }
        const auto probe = TRY(clients::ffprobe::probe_source(source.source_path));
        const double start = section ? section->first : 0.0;
        // The user's file holds the whole recording, so the offset is the section's start plus the
        // file's own first timestamp: a section at 60 s in a file starting at 0.5 s gives 60.5,
        // with 60 passed as the section start.
        return Resolved{judge(video_id, source.source_path, true, probe, proxy_probe, probe.start_time_secs + start, start),
                        false};
    }
    return Resolved{};
}

}  // namespace vorlane::commands::master
