#include "commands/active_speaker.h"

#include <cstdint>
#include <string>

#include "router/command.h"
#include "pipeline/active_speaker/stage.h"

namespace vorlane::commands {

void register_active_speaker_commands(app::Router& router) {
    using app::Args;
    using app::Outcome;
    app::add_sync(router, "get_speaker_timeline", [](const Args& a) -> Outcome {
        const std::string video_id = TRY(a.get<std::string>("videoId"));
        const std::int64_t start = TRY(a.get<std::int64_t>("startMs"));
        const std::int64_t end = TRY(a.get<std::int64_t>("endMs"));
        return app::reply_with(active_speaker::get_speaker_timeline(video_id, start, end));
    });
}

}  // namespace vorlane::commands
