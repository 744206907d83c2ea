#pragma once
// Audio extraction: the two sound files of a video that the analysis stages
// read, from one decode of its proxy's first audio stream:
// <dir>/<id>.audio.wav (16 kHz mono 16-bit PCM, speech) and
// <dir>/<id>.peaks.wav (48 kHz mono 16-bit PCM, loudness).

#include <filesystem>
#include <string_view>
#include <utility>

#include "error/error.h"
#include "events/pipeline.h"

namespace vorlane::pipeline::extract_audio {

namespace fs = std::filesystem;

struct AudioFiles {
    fs::path speech;  // <id>.audio.wav, 16 kHz
    fs::path peaks;   // <id>.peaks.wav, 48 kHz
};

// Writes both files (replacing earlier ones) and returns their paths. Each is
// written under a temporary name of this attempt and renamed into place only
// after ffmpeg finished both, so a file at a final name is always whole; a
// failed or cancelled run leaves the earlier files (or none) there.
// Progress is the share of the proxy's duration decoded; without a readable
// duration nothing is reported. Error::Transcribe "proxy not found for audio
// extraction: PATH" when the proxy does not exist (before anything runs);
// invalid input "error.path.notRegular" when it is not a regular file (the
// proxy, or the user's own file of a transcription, is opened once and
// ffprobe and ffmpeg read that open file); Error::Ffmpeg with ffmpeg's summary when the run fails (a proxy without
// sound, a cancel request).
Result<AudioFiles> extract_audio(const events::pipeline::ProgressFn& progress, std::string_view id,
                                 const fs::path& proxy, const fs::path& dir);

}  // namespace vorlane::pipeline::extract_audio
