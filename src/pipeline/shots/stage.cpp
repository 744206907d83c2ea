/*
 * Decides which parts of a video still need scene detection, runs it on those and stores the cuts
 * together with the ranges they cover. run takes the job's ranges from analysis_ranges, falls back
 * to the full length of the video, and passes them to ensure_coverage. That one reads the stored
 * analysis, subtracts what it covers, detects the rest and writes the merged result through
 * write_analysis. The stored file is the only state carried from one call to the next, so its cuts
 * and covered ranges have to be written together.
 */
#include "pipeline/shots/stage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "clients/ffprobe/probe.h"
#include "clients/ffprobe/run.h"
#include "config/artifacts.h"
#include "domain/peaks.h"
#include "domain/shots.h"
#include "pipeline/shots/shots.h"
#include "store/clip.h"

namespace vorlane::pipeline::shots {

namespace artifacts = config::artifacts;
namespace chunking = pipeline::chunking;
using artifacts::ArtifactKind;
using domain::shots::ShotAnalysis;

// An invalid id or an unreadable summary is no error here, it only leads on to ffprobe. Callers
// read 0 as "length unknown".
std::int64_t duration_ms(std::string_view video_id, const fs::path& proxy) {
    if (auto checked = config::ids::VideoId::parse(video_id); checked)
        if (auto summary = artifacts::read_json<domain::peaks::PeaksSummary>(*checked, ArtifactKind::Peaks);
            summary && *summary && (*summary)->duration_ms > 0)
            return (*summary)->duration_ms;
    auto probe = clients::ffprobe::probe_source(proxy.string());
    // llround has no defined result for NaN or infinity, so those become 0 first. 12.3456 s gives
    // 12'346.
    if (!probe || !std::isfinite(probe->duration_secs)) return 0;
    return static_cast<std::int64_t>(std::llround(probe->duration_secs * 1000.0));
}

Result<void> write_analysis(std::string_view video_id, const std::vector<std::int64_t>& cuts,
                            const std::vector<Range>& covered, float threshold) {
    return artifacts::write_json(TRY(config::ids::VideoId::parse(video_id)), ArtifactKind::Shots,
                                 ShotAnalysis{std::string(video_id), threshold, cuts, covered});
}

Result<bool> ensure_coverage(std::string_view video_id, const fs::path& proxy, const std::vector<Range>& wanted,
                             const events::pipeline::ProgressFn& progress) {
    struct stat info {};
    if (::stat(proxy.c_str(), &info) != 0)
        return unexpected(Error::shots("proxy video not found: " + proxy.string()));
    const ::vorlane::pipeline::shots::ShotConfig config = ::vorlane::pipeline::shots::ShotConfig::from_env();
    // The length is looked up only when no ranges are wanted, which spares other requests a
    // possible ffprobe run.
    const bool whole_file = wanted.empty() && duration_ms(video_id, proxy) <= 0;

    const std::optional<ShotAnalysis> existing = TRY(artifacts::read_json<ShotAnalysis>(TRY(config::ids::VideoId::parse(video_id)), ArtifactKind::Shots));
    // The comparison allows a difference below about 0.00000012, so 0.30 against 0.31 starts with
    // empty lists.
    const bool reusable = existing && std::fabs(existing->threshold - config.threshold) <
                                          std::numeric_limits<float>::epsilon();
    std::vector<std::int64_t> cuts = reusable ? existing->cuts : std::vector<std::int64_t>{};
    std::vector<Range> covered = reusable ? existing->covered : std::vector<Range>{};

    // Without a length there is no range to record, so the result replaces the stored analysis and
    // its covered list stays empty.
    if (whole_file) {
        auto found = TRY(::vorlane::pipeline::shots::detect(proxy, {}, config, progress));
        TRY(write_analysis(video_id, found, {}, config.threshold));
        return true;
    }

    const std::vector<Range> missing = chunking::subtract_ranges(wanted, covered);
    if (missing.empty()) {
        // A file at this threshold is kept as it is, also one of the whole
        // file (an empty covered list with its cuts): an empty request must
        // not replace it by an analysis without cuts.
        if (reusable) return false;
        // Reached without a reusable file when there is nothing to detect. The file written here
        // lets the next such call return false.
        TRY(write_analysis(video_id, {}, wanted, config.threshold));
        return true;
    }

    auto found = TRY(::vorlane::pipeline::shots::detect(proxy, missing, config, progress));
    // New cuts may lie before stored ones, so the joined list goes through normalize_cuts before
    // it is written.
    cuts.insert(cuts.end(), found.begin(), found.end());
    domain::shots::normalize_cuts(cuts);
    TRY(write_analysis(video_id, cuts, chunking::union_ranges(covered, missing), config.threshold));
    return true;
}

// Clip spans of 10'000 to 20'000 and 22'300 to 30'000 widen to 9'000 to 21'000 and 21'300 to
// 31'000. The gap of 300 ms is within 500, so one range of 9'000 to 31'000 comes back if the video
// is that long.
Result<std::vector<Range>> analysis_ranges(db::Db& db, std::string_view video_id, std::string_view job_id,
                                           std::int64_t duration_ms) {
    std::vector<Range> ranges;
    // A clip's whole span, not only its kept segments: the editor can restore
    // any part the edit cut out, and that part needs its analyses too.
    for (const domain::Clip& clip : TRY(store::clip::list_for_job(db, job_id))) {
        if (clip.segments.empty()) continue;
        // Takes the minimum and maximum over the segments, because an edit may order them
        // differently from the source: 30'000 to 40'000 followed by 10'000 to 20'000 spans 10'000
        // to 40'000.
        Range span = clip.segments.front();
        for (const Range& r : clip.segments) {
            span.start_ms = std::min(span.start_ms, r.start_ms);
            span.end_ms = std::max(span.end_ms, r.end_ms);
        }
        ranges.push_back(span);
    }
    // Clips without segments add no range, so a job that has only such clips uses its candidates
    // too.
    if (ranges.empty()) {
        auto candidates =
            TRY(artifacts::job_read_json<std::vector<domain::ClipCandidate>>(TRY(config::ids::VideoId::parse(video_id)), TRY(config::ids::JobId::parse(job_id)), ArtifactKind::Candidates));
        if (candidates)
            for (const auto& c : *candidates) ranges.push_back({c.start_ms, c.end_ms});
    }
    return chunking::decode_ranges(ranges, 1000, 500, duration_ms);
}

Result<bool> run(const events::AppHandle& app, const events::pipeline::StageProgress& progress, db::Db& db,
                 std::string_view video_id, std::string_view job_id, const fs::path& proxy) {
    const std::int64_t duration = duration_ms(video_id, proxy);
    std::vector<Range> ranges = TRY(analysis_ranges(db, video_id, job_id, duration));
    // With an unknown length the list stays empty, which makes ensure_coverage analyse the whole
    // file.
    if (ranges.empty() && duration > 0) ranges.push_back({0, duration});
    return ensure_coverage(video_id, proxy, ranges, progress.sink(app));
}

}  // namespace vorlane::pipeline::shots
