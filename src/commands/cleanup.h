#pragma once
// The last stage of every job: removes the two working sound files of the
// job's video, which only the analysis stages read.

#include <filesystem>
#include <string_view>

namespace vorlane::commands::cleanup {

// Deletes "<video id>.audio.wav" and "<video id>.peaks.wav" in the audio
// folder. A missing file is fine; any other failure is written to standard
// error and the rest goes on. Never fails.
void run(const std::filesystem::path& audio_dir, std::string_view video_id);

}  // namespace vorlane::commands::cleanup
