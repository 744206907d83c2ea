/*
 * Turns a job's candidate moments and the video's transcript into edit plans and stores them for
 * the job. run() reads both artifacts, gets speaker labels and genders from the detect stage's
 * helper, lets build_pools() choose the library items and hands everything to the editor. Each
 * failed step returns at once, and the plan file is written last, after the stop flag has been
 * checked.
 */
#include "commands/edit.h"

#include <algorithm>

#include "base/text.h"
#include "commands/detect.h"
#include "commands/settings.h"
#include "config/artifacts.h"
#include "config/should_stop.h"
#include "domain/clip.h"
#include "domain/transcript.h"
#include "pipeline/edit/edit.h"
#include "pipeline/parallel/parallel.h"
#include "store/asset.h"

namespace vorlane::commands::edit {

namespace artifacts = config::artifacts;
using artifacts::ArtifactKind;
namespace pe = ::vorlane::pipeline::edit;

namespace {

// Keeps the order of the library, not that of the pool. Pool ids that match no asset drop out
// silently.
std::vector<domain::Asset> in_pool(const std::vector<domain::Asset>& assets, const std::vector<std::string>& pool) {
    std::vector<domain::Asset> out;
    for (const auto& a : assets)
        if (std::find(pool.begin(), pool.end(), a.id) != pool.end()) out.push_back(a);
    return out;
}

}  // namespace

Result<pe::AssetPools> build_pools(db::Db& db, const domain::EditingStyleConfig& style) {
    pe::AssetPools pools;
    // Case does not matter, so "None" also leaves the songs empty; any other value loads them.
    if (text::ascii_lower(style.music) != "none") pools.songs = TRY(store::asset::list_merged(db, domain::AssetKind::Song));
    if (style.broll) {
        pools.footage = TRY(store::asset::list_merged(db, domain::AssetKind::Footage));
        pools.images = TRY(store::asset::list_merged(db, domain::AssetKind::Image));
    }
    // Narrowing only filters what was loaded above, so a music pool cannot bring songs back when
    // music is off.
    if (!style.music_pool.empty()) {
        auto songs = in_pool(pools.songs, style.music_pool);
        if (!songs.empty()) pools.songs = std::move(songs);
    }
    if (!style.broll_pool.empty()) {
        auto footage = in_pool(pools.footage, style.broll_pool);
        auto images = in_pool(pools.images, style.broll_pool);
        // Footage and images share one pool and are judged together: a pool that matches two
        // footage items and no image leaves two and none, not two and every image.
        if (!footage.empty() || !images.empty()) {
            pools.footage = std::move(footage);
            pools.images = std::move(images);
        }
    }
    return pools;
}

Result<void> run(const events::AppHandle& app, db::Db& db, const VideoId& video_id, const JobId& job_id,
                 const domain::DetectionConfig& detection, const domain::EditingStyleConfig& style,
                 const domain::ModelConfig& model, clients::llm::SharedLlm& shared,
                 const events::pipeline::StageProgress& progress) {
    const auto candidates = TRY(artifacts::read_json_at<std::vector<domain::ClipCandidate>>(
        artifacts::job_dir(video_id, job_id) / artifacts::file_name(ArtifactKind::Candidates)));
    // A failed read has already returned through TRY; an empty result here means there is no
    // artifact.
    if (!candidates) return unexpected(Error::edit("candidate artifact missing \u2014 run detect first"));
    const auto transcript =
        TRY(artifacts::read_json<domain::transcript::Transcript>(video_id, ArtifactKind::Transcript));
    if (!transcript) return unexpected(Error::edit("no transcript for video \u2014 run transcribe first"));
    // The labels are made for this transcript's segment count, so both must come from the same
    // transcript.
    const auto speakers = TRY(detect::resolve_speaker_context(video_id, transcript->segments.size()));
    const events::pipeline::ProgressFn report = progress.sink(app);

    pe::EditConfig config;
    config.prompt = style.prompt;
    config.music = style.music;
    // These are the user's pools as chosen, even where build_pools() falls back to the whole
    // library.
    config.music_pool = style.music_pool;
    config.broll_pool = style.broll_pool;
    config.color_effect = style.color_effect;
    config.broll = style.broll;
    config.color_effect_auto = style.color_effect_auto;
    config.sfx = style.sfx;
    config.min_secs = detection.clip_length[0];
    config.max_secs = detection.clip_length[1];

    const pe::AssetPools pools = TRY(build_pools(db, style));
    const auto resolved = TRY(settings::resolve_job_model(db, model));
    pe::LlmClipEditor editor("vorlane-edit-" + job_id.str(), resolved, shared);
    const auto plans =
        TRY(editor.edit(*candidates, *transcript, speakers.labels, speakers.genders, pools, config, report));
    // Plans made while a stop came may stand in for answers that never came.
    if (::vorlane::config::should_stop()) return unexpected(::vorlane::pipeline::parallel::interrupted());
    TRY(artifacts::job_write_json(video_id, job_id, ArtifactKind::EditPlan, plans));
    return {};
}

}  // namespace vorlane::commands::edit
