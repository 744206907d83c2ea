#pragma once
// The editor's filmstrip of a window of a video: the thumbnails are made (or
// found) by the filmstrip maker in the video's own cache folder.
//
//   get_filmstrip  "videoId", "intervalMs", "startMs", "endMs"  -> Filmstrip  (on the pool)

#include <cstdint>
#include <filesystem>

#include "config/ids.h"
#include "db/db.h"
#include "domain/filmstrip.h"
#include "error/error.h"

namespace vorlane::router {
class Router;
class TaskPool;
struct AppState;
}  // namespace vorlane::router

namespace vorlane::commands::filmstrip {

namespace fs = std::filesystem;

// The thumbnails of [start_ms, end_ms] of the video's preview file, cached
// in "cache/filmstrips/<video id>" under the data directory.
//   - an interval of 0 or less: invalid input ("error.filmstrip.interval");
//   - a window that ends before it starts ("error.filmstrip.window"), or
//     that, cut to the video's length, holds more thumbnails than one strip
//     (pipeline::filmstrip::kMaxFrames: "error.filmstrip.tooMany"): invalid
//     input;
//   - the video cannot be read: the store's error;
//   - the video has no preview file: not found, "no preview file for video: <id>";
//   - the maker's own errors as it reports them.
Result<domain::Filmstrip> get_filmstrip(const fs::path& data_dir, db::Db& db, const config::ids::VideoId& video_id,
                                        std::int64_t interval_ms, std::int64_t start_ms, std::int64_t end_ms);

}  // namespace vorlane::commands::filmstrip

namespace vorlane::commands {

// Registers get_filmstrip (asynchronous, on the pool).
void register_filmstrip_commands(router::Router& router, router::TaskPool& pool, router::AppState& state);

}  // namespace vorlane::commands
