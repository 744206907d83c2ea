#pragma once
// The page command of the active-speaker analysis:
//
//   get_speaker_timeline  "videoId", "startMs", "endMs"  -> [{"start_ms","person_id"}, ...]
//
// The work is pipeline::active_speaker (pipeline/active_speaker/stage.h).

namespace vorlane::router {
class Router;
}  // namespace vorlane::router

namespace vorlane::commands {

void register_active_speaker_commands(router::Router& router);

}  // namespace vorlane::commands
