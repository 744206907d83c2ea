#include "commands/detect.h"

#include "commands/settings.h"
#include "config/artifacts.h"
#include "config/should_stop.h"
#include "domain/clip.h"
#include "domain/diarize.h"
#include "domain/transcript.h"
#include "pipeline/detect/detect.h"
#include "pipeline/parallel/parallel.h"

namespace vorlane::commands::detect {

namespace artifacts = config::artifacts;
using artifacts::ArtifactKind;
namespace pd = ::vorlane::pipeline::detect;

Result<pd::SpeakerContext> resolve_speaker_context(const VideoId& video_id, std::size_t segment_count) {
    const auto diarization =
        TRY(artifacts::read_json<domain::diarize::DiarizationAnalysis>(video_id, ArtifactKind::Diarize));
    pd::SpeakerContext context;
    if (!diarization) return context;
    context.labels = pd::diarize_labels(diarization->segments, segment_count);
    if (pd::any_label(context.labels))
        for (const auto& speaker : diarization->speakers)
            if (speaker.gender != domain::diarize::Gender::Unknown)
                context.genders.emplace_back(speaker.speaker, speaker.gender);
    return context;
}

Result<std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>>> candidate_ranges(const VideoId& video_id,
                                                                                           const JobId& job_id) {
    const auto candidates = TRY(artifacts::read_json_at<std::vector<domain::ClipCandidate>>(
        artifacts::job_dir(video_id, job_id) / artifacts::file_name(ArtifactKind::Candidates)));
    if (!candidates) return std::nullopt;
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& c : *candidates) out.emplace_back(c.start_ms, c.end_ms);
    return out;
}

Result<void> run(const events::AppHandle& app, db::Db& db, const VideoId& video_id, const JobId& job_id,
                 const domain::DetectionConfig& detection, const domain::ModelConfig& model,
                 clients::llm::SharedLlm& shared, const events::pipeline::StageProgress& progress) {
    const auto transcript =
        TRY(artifacts::read_json<domain::transcript::Transcript>(video_id, ArtifactKind::Transcript));
    if (!transcript) return unexpected(Error::detect("no transcript for video \u2014 run transcribe first"));
    // A silent or music-only video: no model can find moments in it, and
    // none is started or asked.
    if (!pd::has_speech(*transcript)) return unexpected(pd::no_speech());
    const pd::SpeakerContext speakers = TRY(resolve_speaker_context(video_id, transcript->segments.size()));
    const events::pipeline::ProgressFn report = progress.sink(app);

    pd::DetectConfig config;
    config.content_type = detection.genre;
    config.prompt = detection.prompt;
    config.min_secs = detection.clip_length[0];
    config.max_secs = detection.clip_length[1];

    const auto resolved = TRY(settings::resolve_job_model(db, model));
    pd::LlmClipDetector detector("vorlane-detect-" + job_id.str(), resolved, shared);
    const auto found = TRY(detector.detect(*transcript, speakers.labels, speakers.genders, config, report));
    // A stop that came while the last requests were on their way: what came
    // back is not the whole answer, and a written file would be taken as it.
    if (::vorlane::config::should_stop()) return unexpected(::vorlane::pipeline::parallel::interrupted());
    // A run that keeps no moment ends here, saying why, before the stages
    // that would analyse the whole video for clips that will never exist.
    if (found.candidates.empty()) return unexpected(pd::nothing_kept(found.findings, config.min_secs));
    TRY(artifacts::job_write_json(video_id, job_id, ArtifactKind::Candidates, found.candidates));
    return {};
}

}  // namespace vorlane::commands::detect
