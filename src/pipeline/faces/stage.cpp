/*
 * Keeps a video's stored face analysis up to date and answers path queries from it. A run settles
 * the ranges wanted, subtracts those already covered, samples the rest, builds tracks and merges
 * them with the stored ones. The file is written once, after the steps that can fail, so tracks
 * and covered ranges change together. Queries read that file and the stored scene cuts and do no
 * sampling.
 */
#include "pipeline/faces/stage.h"

#include <sys/stat.h>

#include <cmath>

#include "clients/assets/assets.h"
#include "clients/ffprobe/run.h"
#include "config/artifacts.h"
#include "config/assets.h"
#include "domain/peaks.h"
#include "domain/shots.h"
#include "pipeline/chunking/chunking.h"
#include "pipeline/faces/stream.h"
#include "pipeline/faces/track.h"
#include "pipeline/shots/stage.h"

namespace vorlane::pipeline::faces {

namespace artifacts = config::artifacts;
namespace chunking = ::vorlane::pipeline::chunking;
namespace pf = ::vorlane::pipeline::faces;
using artifacts::ArtifactKind;
using config::ids::VideoId;

namespace {

// "peaks.json"'s duration, 0 without the file.
Result<std::int64_t> stored_duration(const VideoId& video) {
    // A missing file becomes 0, which the callers below treat as an unknown duration; a file that
    // cannot be read stays an error.
    auto summary = TRY(artifacts::read_json<domain::peaks::PeaksSummary>(video, ArtifactKind::Peaks));
    return summary ? summary->duration_ms : 0;
}

Result<std::vector<std::int64_t>> stored_cuts(const VideoId& video) {
    auto shots = TRY(artifacts::read_json<domain::shots::ShotAnalysis>(video, ArtifactKind::Shots));
    return shots ? std::move(shots->cuts) : std::vector<std::int64_t>{};
}

}  // namespace

Result<std::optional<FaceAnalysis>> read_analysis(std::string_view video_id) {
    return artifacts::read_json<FaceAnalysis>(TRY(VideoId::parse(video_id)), ArtifactKind::Faces);
}

Result<void> write_analysis(std::string_view video_id, const std::vector<FaceTrack>& tracks,
                            const std::vector<TimeRange>& covered) {
    const VideoId video = TRY(VideoId::parse(video_id));
    // The recorded rate is the default one. It matches the sampling because ensure_coverage starts
    // from the same defaults and changes only the aspect; a different rate there would have to be
    // passed in here.
    const FaceAnalysis analysis{std::string(video_id), pf::kModelLabel, pf::FaceConfig{}.fps, tracks, covered};
    return artifacts::write_json_at(artifacts::path(video, ArtifactKind::Faces), analysis);
}

float proxy_aspect(const fs::path& proxy) {
    auto probe = clients::ffprobe::probe_source(proxy.string());
    if (!probe || probe->width == 0 || probe->height == 0) return 1.0f;
    float w = static_cast<float>(probe->width), h = static_cast<float>(probe->height);
    // ffmpeg turns a rotated picture upright before scaling it to the square.
    if (probe->rotation == 90 || probe->rotation == 270) std::swap(w, h);
    return w / h;
}

Result<bool> ensure_coverage(std::string_view video_id, const fs::path& proxy, const std::vector<TimeRange>& ranges,
                             const pf::SharedProgress& progress) {
    const VideoId video = TRY(VideoId::parse(video_id));
    struct stat info {};
    if (::stat(proxy.c_str(), &info) != 0) return unexpected(Error::faces("proxy video not found: " + proxy.string()));

    const std::int64_t duration = TRY(stored_duration(video));
    // Ranges win over the duration: the whole proxy is taken only when there is neither a range
    // nor a usable duration.
    const bool whole_video = ranges.empty() && duration < 1;

    std::vector<FaceTrack> stored_tracks;
    std::vector<TimeRange> stored_covered;
    // Stored tracks with an empty covered list do not say which ranges they belong to, so they are
    // treated as absent and get replaced instead of merged.
    if (auto stored = TRY(read_analysis(video_id)); stored && !(stored->covered.empty() && !stored->tracks.empty())) {
        stored_tracks = std::move(stored->tracks);
        stored_covered = std::move(stored->covered);
    }

    // Unset means the whole proxy, while an empty list means nothing is left to sample; the two
    // must not be mixed up. With 0..60000 wanted and 0..40000 stored, 40000..60000 remains.
    std::optional<std::vector<TimeRange>> missing;
    if (!whole_video) {
        missing = chunking::subtract_ranges(ranges, stored_covered);
        if (missing->empty()) {
            // Without a file, an empty remainder still has to leave one behind, so that readers
            // find an analysis without tracks instead of none.
            if (artifacts::exists(video, ArtifactKind::Faces)) return false;
            TRY(write_analysis(video_id, {}, ranges));
            return true;
        }
    }

    const fs::path detector = config::assets::model(pf::kDetectorModel);
    const fs::path embedder = config::assets::model(pf::kEmbedderModel);
    // Both models are checked before the costly sampling starts.
    TRY(clients::assets::check_model(detector));
    TRY(clients::assets::check_model(embedder));
    const std::vector<std::int64_t> cuts = TRY(stored_cuts(video));
    pf::FaceConfig settings;
    settings.aspect = proxy_aspect(proxy);

    const pf::Sampling sampled =
        TRY(pf::stream::stream_detections(detector, embedder, proxy, duration, missing, settings, progress));
    std::vector<FaceTrack> fresh = pf::track::build_tracks(sampled, cuts, missing, settings);
    if (progress) progress(1.0);

    // A whole-proxy run replaces the stored tracks. Otherwise old and new tracks are merged, with
    // the same similarity threshold as the person clustering.
    std::vector<FaceTrack> tracks = whole_video || stored_tracks.empty()
                                        ? std::move(fresh)
                                        : pf::merge_tracks(std::move(stored_tracks), std::move(fresh), settings.reid);
    // `missing` is set whenever whole_video is false, so it is dereferenced only when it holds a
    // list.
    const std::vector<TimeRange> covered =
        whole_video ? std::vector<TimeRange>{} : chunking::union_ranges(stored_covered, *missing);
    TRY(write_analysis(video_id, tracks, covered));
    return true;
}

Result<bool> run(const events::AppHandle& app, const events::pipeline::StageProgress& progress, db::Db& db,
                 std::string_view video_id, std::string_view job_id, const fs::path& proxy) {
    const std::int64_t duration = TRY(stored_duration(TRY(VideoId::parse(video_id))));
    std::vector<TimeRange> ranges = TRY(shots::analysis_ranges(db, video_id, job_id, duration));
    // Passing the full range explicitly lets it be recorded as covered. With an unknown duration
    // the list stays empty, which ensure_coverage takes as the whole proxy.
    if (ranges.empty() && duration >= 1) ranges.push_back({0, duration});
    return ensure_coverage(video_id, proxy, ranges, progress.sink(app));
}

Result<std::vector<domain::faces::PersonPath>> person_paths_in(const FaceAnalysis& analysis,
                                                               std::string_view video_id, std::int64_t start_ms,
                                                               std::int64_t end_ms) {
    const std::vector<std::int64_t> cuts = TRY(stored_cuts(TRY(VideoId::parse(video_id))));
    // The gap limit follows the rate stored with the analysis, not the current default, so older
    // files keep their own spacing.
    return domain::faces::person_paths(analysis.tracks, start_ms, end_ms, cuts,
                                       domain::faces::gap_limit_ms(analysis.sample_fps));
}

Result<std::vector<domain::faces::PersonPath>> get_faces_range(std::string_view video_id, std::int64_t start_ms,
                                                               std::int64_t end_ms) {
    auto analysis = TRY(read_analysis(video_id));
    if (!analysis) return std::vector<domain::faces::PersonPath>{};
    return person_paths_in(*analysis, video_id, start_ms, end_ms);
}

}  // namespace vorlane::pipeline::faces
