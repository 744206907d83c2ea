#pragma once
// The page command of the loudness envelope:
//
//   get_waveform  "videoId", "width", "startMs"?, "endMs"?  -> {"width","start_ms","end_ms","peaks"}
//
// The work is commands::peaks::get_waveform (pipeline/peaks/stage.h).

namespace vorlane::app {
class Router;
}  // namespace vorlane::app

namespace vorlane::commands {

void register_peaks_commands(app::Router& router);

}  // namespace vorlane::commands
