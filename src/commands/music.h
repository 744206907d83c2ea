#pragma once
// The level of a music bed under a clip's speech:
//
//   get_music_gain  "videoId", "assetId", "ranges": [{start_ms, end_ms}] -> gain in dB (null if not finite)
//
// Asynchronous: the song is measured by ffmpeg on the blocking pool. Missing
// data never fails the command; it gives the fallback gain of -25 dB.

#include <optional>
#include <span>
#include <string_view>

#include "config/ids.h"
#include "db/db.h"
#include "domain/clip.h"

namespace vorlane::router {
class Router;
class TaskPool;
struct AppState;
}  // namespace vorlane::router

namespace vorlane::commands::music {

// The speech level of the ranges from the video's "peaks.bin"; none when the
// envelope is missing or unreadable or the ranges touch none of it.
std::optional<double> speech_db_for(std::string_view video_id, std::span<const domain::TimeRange> ranges);

// The gain of a library song under the video's speech over the ranges; with
// no video (an id that is not one), the speech level is unknown.
double music_gain(db::Db& db, const std::optional<config::ids::VideoId>& video, std::string_view asset_id,
                  std::span<const domain::TimeRange> ranges);

}  // namespace vorlane::commands::music

namespace vorlane::commands {

void register_music_commands(router::Router& router, router::TaskPool& pool, router::AppState& state);

}  // namespace vorlane::commands
