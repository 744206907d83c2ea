#include "commands/peaks.h"

#include <cstdint>
#include <optional>
#include <string>

#include "router/command.h"
#include "pipeline/peaks/stage.h"

namespace vorlane::commands {

void register_peaks_commands(app::Router& router) {
    using app::Args;
    using app::Outcome;
    app::add_sync(router, "get_waveform", [](const Args& a) -> Outcome {
        const std::string video_id = TRY(a.get<std::string>("videoId"));
        const std::uint32_t width = TRY(a.get<std::uint32_t>("width"));
        const std::optional<std::int64_t> start = TRY(a.opt<std::int64_t>("startMs"));
        const std::optional<std::int64_t> end = TRY(a.opt<std::int64_t>("endMs"));
        return app::reply_with(peaks::get_waveform(video_id, width, start, end));
    });
}

}  // namespace vorlane::commands
