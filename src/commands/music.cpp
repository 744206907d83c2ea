/*
 * Works out how loud a song should play under a clip's speech. The speech level comes from the
 * video's stored envelope and the song level from measuring the song file; both go to gain_db
 * together with the level meant for the bed. Either level may be unknown, which is passed on as an
 * empty value and not as an error.
 */
#include "commands/music.h"

#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "router/command.h"
#include "router/inject.h"
#include "router/join_failure.h"
#include "router/state.h"
#include "commands/render.h"
#include "config/artifacts.h"
#include "config/ids.h"
#include "pipeline/music/music.h"
#include "pipeline/peaks/peaks.h"
#include "store/asset.h"

namespace vorlane::commands::music {

// An id that does not parse and an envelope that cannot be read give the same empty result, so the
// caller cannot tell them apart.
std::optional<double> speech_db_for(std::string_view video_id, std::span<const domain::TimeRange> ranges) {
    const auto video = config::ids::VideoId::parse(video_id);
    if (!video) return std::nullopt;
    const auto envelope = ::vorlane::pipeline::peaks::read_artifact(
        config::artifacts::path(*video, config::artifacts::ArtifactKind::PeaksBin));
    if (!envelope) return std::nullopt;
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
    for (const auto& r : ranges) pairs.emplace_back(r.start_ms, r.end_ms);
    return ::vorlane::pipeline::music::speech_rms_db(envelope->db, envelope->window_ms, pairs);
}

double music_gain(db::Db& db, const std::optional<config::ids::VideoId>& video, std::string_view asset_id,
                  std::span<const domain::TimeRange> ranges) {
    std::optional<double> song;
    if (const auto path = store::asset::resolve_path(db, asset_id)) {
        std::error_code ec;
        // A library entry can outlive its file, so the file is looked for before it is measured;
        // if it is gone, the song level stays unknown.
        if (std::filesystem::exists(*path, ec)) song = render::song_mean_db(*path);
    }
    const auto speech = video ? speech_db_for(*video, ranges) : std::nullopt;
    return ::vorlane::pipeline::music::gain_db(speech, ::vorlane::pipeline::music::bed_db(), song);
}

}  // namespace vorlane::commands::music

namespace vorlane::commands {

void register_music_commands(router::Router& router, router::TaskPool& pool, router::AppState& state) {
    router::add_async(
        router, pool, "get_music_gain",
        [&state](const router::Args& a) -> router::Outcome {
            db::Db& db = *TRY(router::inject_db(state, a));
            // An id that is not a video's only leaves the speech level
            // unknown: missing data never fails this command.
            const auto video_id = TRY(a.get<std::string>("videoId"));
            // Parsed without TRY on purpose: a malformed id becomes "no video", while a missing or
            // mistyped argument still fails the command.
            auto video = config::ids::VideoId::parse(video_id);
            const auto asset_id = TRY(a.get<std::string>("assetId"));
            const auto ranges = TRY(a.get<std::vector<domain::TimeRange>>("ranges"));
            const double gain = music::music_gain(
                db, video ? std::optional(std::move(*video)) : std::nullopt, asset_id, ranges);
            // JSON has no way to write infinity or NaN, so such a gain is sent as null.
            if (!std::isfinite(gain)) return nlohmann::ordered_json(nullptr);
            return nlohmann::ordered_json(gain);
        },
        router::join_failure::music_gain);
}

}  // namespace vorlane::commands
