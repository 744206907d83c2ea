/*
 * Derives a clip's start and end from its segments and writes the clip as JSON, so the two times
 * cannot disagree with the stored segments.
 */
#include "domain/clip.h"

namespace vorlane::domain {

// Takes the first segment in list order, not the earliest: 5000-8000 followed by 1000-2000 starts
// at 5000 and ends at 2000.
std::int64_t clip_start_ms(const Clip& clip) {
    return clip.segments.empty() ? 0 : clip.segments.front().start_ms;
}

std::int64_t clip_end_ms(const Clip& clip) {
    return clip.segments.empty() ? 0 : clip.segments.back().end_ms;
}

}  // namespace vorlane::domain

namespace vorlane::json {

nlohmann::ordered_json Codec<domain::Clip>::write(const domain::Clip& clip) {
    // ordered_json keeps insertion order, so the assignments below fix the key order.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = clip.id;
    out["video_id"] = clip.video_id;
    out["job_id"] = clip.job_id;
    out["title"] = clip.title;
    out["description"] = clip.description;
    out["hook"] = to_json(clip.hook);
    out["score"] = to_json(clip.score);
    out["segments"] = to_json(clip.segments);
    out["start_ms"] = domain::clip_start_ms(clip);
    out["end_ms"] = domain::clip_end_ms(clip);
    out["edit"] = to_json(clip.edit);
    out["status"] = clip.status;
    out["output_path"] = to_json(clip.output_path);
    out["quality"] = to_json(clip.quality);
    return out;
}

}  // namespace vorlane::json
