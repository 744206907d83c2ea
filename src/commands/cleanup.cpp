/*
 * Builds both names from the video id and deletes the files in turn, so trouble with one does not
 * keep the other.
 */
#include "commands/cleanup.h"

#include <cstdio>
#include <string>
#include <system_error>

namespace vorlane::commands::cleanup {

void run(const std::filesystem::path& audio_dir, std::string_view video_id) {
    for (const char* suffix : {".audio.wav", ".peaks.wav"}) {
        const auto path = audio_dir / (std::string(video_id) + suffix);
        std::error_code ec;
        // Reports failure through ec instead of throwing, so the loop goes on.
        std::filesystem::remove(path, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            std::fprintf(stderr, "cleanup: failed to remove %s: %s\n", path.c_str(), ec.message().c_str());
    }
}

}  // namespace vorlane::commands::cleanup
