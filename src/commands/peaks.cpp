/*
 * Answers the page's waveform request by reading the arguments and handing them to the peaks
 * stage, with no state or database of its own.
 */
#include "commands/peaks.h"

#include <cstdint>
#include <optional>
#include <string>

#include "config/ids.h"
#include "pipeline/peaks/stage.h"
#include "router/command.h"

namespace vorlane::commands {

void register_peaks_commands(router::Router& router) {
    using router::Args;
    using router::Outcome;
    router::add_sync(router, "get_waveform", [](const Args& a) -> Outcome {
        // Read as a VideoId, so a malformed id fails the command here, unlike in get_music_gain.
        const config::ids::VideoId video_id = TRY(a.get<config::ids::VideoId>("videoId"));
        const std::uint32_t width = TRY(a.get<std::uint32_t>("width"));
        // Either end may be left out on its own; the stage receives it as empty.
        const std::optional<std::int64_t> start = TRY(a.opt<std::int64_t>("startMs"));
        const std::optional<std::int64_t> end = TRY(a.opt<std::int64_t>("endMs"));
        return router::reply_with(vorlane::pipeline::peaks::get_waveform(video_id, width, start, end));
    });
}

}  // namespace vorlane::commands
