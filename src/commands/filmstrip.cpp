/*
 * Turns a page request for thumbnails into a call to the filmstrip maker. The registered command
 * runs on the pool, takes the database from the app state and reads its four arguments before
 * get_filmstrip does the work. That function refuses a bad interval or window before it touches
 * the database, cuts the window to the video's length, and counts the thumbnails before the maker
 * is started.
 */
#include "commands/filmstrip.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "router/command.h"
#include "router/inject.h"
#include "router/join_failure.h"
#include "router/state.h"
#include "base/saturate.h"
#include "config/storage.h"
#include "i18n/msg.h"
#include "pipeline/filmstrip/filmstrip.h"
#include "store/video.h"

namespace vorlane::commands::filmstrip {

Result<domain::Filmstrip> get_filmstrip(const fs::path& data_dir, db::Db& db, const config::ids::VideoId& video_id,
                                        std::int64_t interval_ms, std::int64_t start_ms, std::int64_t end_ms) {
    if (interval_ms <= 0) return unexpected(Error::invalid_input(i18n::Msg("error.filmstrip.interval")));
    if (end_ms < start_ms) return unexpected(Error::invalid_input(i18n::Msg("error.filmstrip.window")));
    const domain::Video video = TRY(store::video::get(db, video_id));
    if (!video.local_path || video.local_path->empty())
        return unexpected(Error::not_found("no preview file for video: " + video_id.str()));
    // No thumbnail lies past the end of the video: the window is cut to its
    // length (when known) before the grid is laid over it.
    if (video.duration_secs && std::isfinite(*video.duration_secs) && *video.duration_secs >= 0) {
        // The cap keeps the cast below inside the 64-bit range, which ends near 9.22e18. Rounding
        // up keeps the last partial millisecond: 12.3451 s gives 12346.
        const double ms = std::min(*video.duration_secs * 1000.0, 9.0e18);
        const std::int64_t length = static_cast<std::int64_t>(std::ceil(ms));
        // Both ends are cut, so a window wholly past the end shrinks to a single point at the
        // length and start_ms stays at or below end_ms.
        start_ms = std::min(start_ms, length);
        end_ms = std::min(end_ms, length);
    }
    // The maker's own limit, checked here so that it reads as the caller's.
    namespace maker = ::vorlane::pipeline::filmstrip;
    const std::int64_t step = maker::step_for(interval_ms);
    // Counts grid points from the one at or before the start to the one at or after the end, both
    // included. With a step of 1000, a window of 2500 to 9200 covers points 2 to 10: 10 - 2 + 1 =
    // 9. Negative times count as 0.
    const std::int64_t frames =
        sat::ceil_div(std::max<std::int64_t>(end_ms, 0), step) - std::max<std::int64_t>(start_ms, 0) / step + 1;
    if (frames > maker::kMaxFrames)
        return unexpected(Error::invalid_input(i18n::Msg("error.filmstrip.tooMany").with("max", maker::kMaxFrames)));
    const fs::path folder = config::storage::FILMSTRIPS.path(data_dir) / video_id.str();
    return pipeline::filmstrip::ensure(*video.local_path, folder, interval_ms, start_ms, end_ms);
}

}  // namespace vorlane::commands::filmstrip

namespace vorlane::commands {

namespace {

using router::Args;
using router::inject_db;
using router::Outcome;

}  // namespace

void register_filmstrip_commands(router::Router& router, router::TaskPool& pool, router::AppState& state) {
    router::add_async(
        router, pool, "get_filmstrip",
        [&state](const Args& a) -> Outcome {
            db::Db& db = *TRY(inject_db(state, a));
            const config::ids::VideoId video_id = TRY(a.get<config::ids::VideoId>("videoId"));
            const auto interval = TRY(a.get<std::int64_t>("intervalMs"));
            const auto start = TRY(a.get<std::int64_t>("startMs"));
            const auto end = TRY(a.get<std::int64_t>("endMs"));
            return router::reply_with(filmstrip::get_filmstrip(state.data_dir, db, video_id, interval, start, end));
        },
        router::join_failure::filmstrip);
}

}  // namespace vorlane::commands
