/*
 * Turns an existing job into a completed one holding a single clip. Artifacts and the video's path
 * are written first, then the clip, and the job is marked completed last, so a failure on the way
 * returns before that mark.
 */
#include "app/test_seed.h"

#include "config/artifacts.h"
#include "config/ids.h"
#include "pipeline/peaks/stage.h"
#include "store/clip.h"
#include "store/job.h"
#include "store/video.h"

namespace vorlane::app::test_seed {

Result<std::string> seed_clip(db::Db& db, const SeedClip& seed) {
    if (seed.segments.empty()) return unexpected(Error::internal("a seeded clip needs at least one segment"));
    const domain::Job job = TRY(store::job::get(db, seed.job_id));
    // Parsed before the first write, so a job with an unusable video id changes nothing.
    const config::ids::VideoId video = TRY(config::ids::VideoId::parse(job.video_id));
    TRY(store::video::set_local_path(db, job.video_id, seed.preview.string()));
    // The empty callback discards progress reports.
    if (seed.peaks_wav) TRY(pipeline::peaks::run_with([](double) {}, job.video_id, *seed.peaks_wav));
    if (seed.transcript)
        TRY(config::artifacts::write_json_at(
            config::artifacts::path(video, config::artifacts::ArtifactKind::Transcript),
            domain::transcript::TranscriptFile{domain::transcript::kTranscriptFileVersion, *seed.transcript}));

    domain::Clip clip;
    clip.title = seed.title.value_or("Seeded clip");
    clip.description = "A clip seeded for a test walk";
    clip.score = 0.8f;
    clip.segments = seed.segments;
    TRY(store::clip::replace_for_job(db, job.video_id, job.id, std::span<const domain::Clip>(&clip, 1)));
    // Read back because the clip built above carries no id; the stored one does, and both the
    // output path and the caller need it.
    const auto clips = TRY(store::clip::list_for_job(db, job.id));
    if (clips.empty()) return unexpected(Error::internal("the seeded clip was not stored"));
    if (seed.output) TRY(store::clip::set_output_path(db, clips.front().id, seed.output->string()));
    TRY(store::job::mark_completed(db, job.id));
    return clips.front().id;
}

}  // namespace vorlane::app::test_seed
