/*
 * Registers one synchronous command that reads a video id and a start and end in milliseconds, in
 * that order, then hands them to the face stage; the first argument that fails to read becomes the
 * outcome.
 */
#include "commands/faces.h"

#include <cstdint>
#include <string>

#include "config/ids.h"
#include "pipeline/faces/stage.h"
#include "router/command.h"

namespace vorlane::commands {

void register_faces_commands(router::Router& router) {
    using router::Args;
    using router::Outcome;
    router::add_sync(router, "get_faces_range", [](const Args& a) -> Outcome {
        const config::ids::VideoId video = TRY(a.get<config::ids::VideoId>("videoId"));
        const std::int64_t start = TRY(a.get<std::int64_t>("startMs"));
        const std::int64_t end = TRY(a.get<std::int64_t>("endMs"));
        return router::reply_with(vorlane::pipeline::faces::get_faces_range(video, start, end));
    });
}

}  // namespace vorlane::commands
