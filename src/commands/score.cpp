/*
 * Turns a job's planned moments into its stored clips. The moments come from the job's artifact
 * files and are judged against the video's transcript by the job's model, then refined with the
 * loudness envelope, where one could be read, down to the clip count. Database rows are touched
 * only at the very end, so a failure in any earlier step leaves the job's existing clips as they
 * were.
 */
#include "commands/score.h"

#include <algorithm>
#include <cmath>

#include "commands/settings.h"
#include "config/artifacts.h"
#include "config/should_stop.h"
#include "domain/clip.h"
#include "domain/transcript.h"
#include "pipeline/peaks/peaks.h"
#include "pipeline/score/score.h"
#include "store/clip.h"
#include "store/video.h"

namespace vorlane::commands::score {

namespace artifacts = config::artifacts;
using artifacts::ArtifactKind;
namespace ps = ::vorlane::pipeline::score;

namespace {

// The edit plans, else the candidates as single-segment plain cuts.
Result<std::vector<domain::EditedClip>> moments(const VideoId& video_id, const JobId& job_id) {
    const std::filesystem::path dir = artifacts::job_dir(video_id, job_id);
    // Only an absent plan falls through to the candidates. A read error leaves through TRY, and a
    // plan that was read but holds no clips is returned as it is.
    if (auto plans = TRY(artifacts::read_json_at<std::vector<domain::EditedClip>>(
            dir / artifacts::file_name(ArtifactKind::EditPlan))))
        return std::move(*plans);
    const auto candidates = TRY(artifacts::read_json_at<std::vector<domain::ClipCandidate>>(
        dir / artifacts::file_name(ArtifactKind::Candidates)));
    if (!candidates)
        return unexpected(Error::score("no edit plan and no candidate artifact \u2014 run detect first"));
    std::vector<domain::EditedClip> out;
    for (const auto& c : *candidates) {
        domain::EditedClip clip;
        // One segment spanning the whole candidate; the edit decisions stay at their defaults,
        // which run later copies into the clip row.
        clip.segments = {{c.start_ms, c.end_ms}};
        clip.title = c.title;
        clip.reason = c.reason;
        out.push_back(std::move(clip));
    }
    return out;
}

}  // namespace

std::size_t max_clip_count(std::optional<std::uint32_t> max_clips, double duration_secs) {
    if (max_clips) return std::clamp<std::size_t>(*max_clips, 1, 100);
    // 1000 s gives 6.67, rounded to 7; 300 s gives 2, raised to 5; 7200 s gives 48, cut to 30.
    // Zero, negative and NaN durations fail the test above the division and take the fixed 30.
    if (duration_secs > 0) return static_cast<std::size_t>(std::clamp<long long>(std::llround(duration_secs / 150.0), 5, 30));
    return 30;
}

Result<void> run(const events::AppHandle& app, db::Db& db, const VideoId& video_id, const JobId& job_id,
                 const domain::DetectionConfig& detection, const domain::ModelConfig& model,
                 clients::llm::SharedLlm& shared, const events::pipeline::StageProgress& progress) {
    const std::vector<domain::EditedClip> clips = TRY(moments(video_id, job_id));
    const auto transcript =
        TRY(artifacts::read_json<domain::transcript::Transcript>(video_id, ArtifactKind::Transcript));
    if (!transcript) return unexpected(Error::score("no transcript for video \u2014 run transcribe first"));
    // Loudness is optional, unlike the transcript: when the peaks cannot be read the envelope
    // stays empty and refine works without it.
    std::optional<::vorlane::pipeline::peaks::Envelope> envelope;
    if (auto read = ::vorlane::pipeline::peaks::read_artifact(artifacts::path(video_id, ArtifactKind::PeaksBin)))
        envelope = std::move(*read);

    // Resolved before any judging, so a hosted choice with a missing or refused key ends the stage
    // here.
    const auto resolved = TRY(settings::resolve_job_model(db, model));
    ps::LlmClipScorer scorer("vorlane-score-" + job_id.str(), resolved, shared);
    const auto scores = TRY(scorer.judge(*transcript, clips, ps::JudgeSettings{}, progress.sink(app)));

    std::vector<ps::JudgedClip> judged;
    // Scores are matched to clips by index alone, so judge has to return one score per clip, in
    // the order of the clips.
    for (std::size_t i = 0; i < clips.size(); ++i) judged.push_back({clips[i], scores[i]});
    const auto source = TRY(store::video::get_source(db, video_id));
    const std::size_t max_count = max_clip_count(detection.max_clips, source.duration_secs);
    const auto kept = ps::refine(judged, max_count, envelope, ps::kOverlapLimit);

    std::vector<domain::Clip> rows;
    for (const auto& scored : kept) {
        domain::Clip clip;
        clip.video_id = video_id.str();
        clip.job_id = job_id.str();
        clip.title = scored.clip.title;
        clip.description = scored.clip.reason;
        clip.score = scored.score;
        clip.segments = scored.clip.segments;
        clip.edit = scored.clip.decisions;
        rows.push_back(std::move(clip));
    }
    // Scores judged while a stop came may be stand-ins for answers that never
    // came: the job keeps its earlier clips.
    if (config::should_stop()) return unexpected(Error::score("aborted: interrupted"));
    TRY(store::clip::replace_for_job(db, video_id.str(), job_id.str(), rows));
    // Full progress is reported only once the rows have been replaced, because a failed
    // replacement has already returned.
    progress.emit(app, 1.0);
    return {};
}

}  // namespace vorlane::commands::score
