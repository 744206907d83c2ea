/*
 * Connects the page's timeline request to the active-speaker pipeline: it reads the three
 * arguments and replies with the pipeline's result.
 */
#include "commands/active_speaker.h"

#include <cstdint>
#include <string>

#include "config/ids.h"
#include "pipeline/active_speaker/stage.h"
#include "router/command.h"

namespace vorlane::commands {

void register_active_speaker_commands(router::Router& router) {
    using router::Args;
    using router::Outcome;
    // Arguments are read in order, and the first that fails ends the command before the pipeline
    // is called.
    router::add_sync(router, "get_speaker_timeline", [](const Args& a) -> Outcome {
        const config::ids::VideoId video_id = TRY(a.get<config::ids::VideoId>("videoId"));
        const std::int64_t start = TRY(a.get<std::int64_t>("startMs"));
        const std::int64_t end = TRY(a.get<std::int64_t>("endMs"));
        return router::reply_with(vorlane::pipeline::active_speaker::get_speaker_timeline(video_id, start, end));
    });
}

}  // namespace vorlane::commands
