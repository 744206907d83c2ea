#include "commands/faces.h"

#include <cstdint>
#include <string>

#include "router/command.h"
#include "pipeline/faces/stage.h"

namespace vorlane::commands {

void register_faces_commands(app::Router& router) {
    using app::Args;
    using app::Outcome;
    app::add_sync(router, "get_faces_range", [](const Args& a) -> Outcome {
        const std::string video = TRY(a.get<std::string>("videoId"));  // checked where it becomes a path
        const std::int64_t start = TRY(a.get<std::int64_t>("startMs"));
        const std::int64_t end = TRY(a.get<std::int64_t>("endMs"));
        return app::reply_with(faces::get_faces_range(video, start, end));
    });
}

}  // namespace vorlane::commands
