#include "commands/filmstrip.h"

#include <string>

#include "app/command.h"
#include "app/inject.h"
#include "app/join_failure.h"
#include "app/state.h"
#include "config/storage.h"
#include "pipeline/filmstrip/filmstrip.h"
#include "store/video.h"

namespace vorlane::commands::filmstrip {

Result<domain::Filmstrip> get_filmstrip(const fs::path& data_dir, db::Db& db, const config::ids::VideoId& video_id,
                                        std::int64_t interval_ms, std::int64_t start_ms, std::int64_t end_ms) {
    if (interval_ms <= 0)
        return unexpected(Error::internal("filmstrip interval must be positive: " + std::to_string(interval_ms)));
    const domain::Video video = TRY(store::video::get(db, video_id));
    if (!video.local_path || video.local_path->empty())
        return unexpected(Error::not_found("no preview file for video: " + video_id.str()));
    const fs::path folder = config::storage::FILMSTRIPS.path(data_dir) / video_id.str();
    return pipeline::filmstrip::ensure(*video.local_path, folder, interval_ms, start_ms, end_ms);
}

}  // namespace vorlane::commands::filmstrip

namespace vorlane::commands {

namespace {

using app::Args;
using app::inject_db;
using app::Outcome;

}  // namespace

// GCC 12 reports the error variant moved out of a failed argument read below
// as maybe uninitialised, a false positive of its variant inlining.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void register_filmstrip_commands(app::Router& router, app::TaskPool& pool, app::AppState& state) {
    app::add_async(
        router, pool, "get_filmstrip",
        [&state](const Args& a) -> Outcome {
            db::Db& db = *TRY(inject_db(state, a));
            const config::ids::VideoId video_id = TRY(a.get<config::ids::VideoId>("videoId"));
            const auto interval = TRY(a.get<std::int64_t>("intervalMs"));
            const auto start = TRY(a.get<std::int64_t>("startMs"));
            const auto end = TRY(a.get<std::int64_t>("endMs"));
            return app::reply_with(filmstrip::get_filmstrip(state.data_dir, db, video_id, interval, start, end));
        },
        app::join_failure::filmstrip);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace vorlane::commands
