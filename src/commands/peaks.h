#pragma once
// The page command of the loudness envelope:
//
//   get_waveform  "videoId", "width", "startMs"?, "endMs"?  -> {"width","start_ms","end_ms","peaks"}
//
// The work is pipeline::peaks::get_waveform (pipeline/peaks/stage.h).

namespace vorlane::router {
class Router;
}  // namespace vorlane::router

namespace vorlane::commands {

void register_peaks_commands(router::Router& router);

}  // namespace vorlane::commands
