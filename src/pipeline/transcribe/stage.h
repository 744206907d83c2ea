#pragma once
// The "transcribe" stage of clip jobs and transcription jobs: the video's
// speech WAV becomes its stored transcript, "transcript.json" in the video's
// artifact folder, split into sentences. A new segmentation invalidates
// everything keyed by segment index, so the video's "diarize.json" goes too
// and the diarize stage runs again. The stage runner records the transcript
// row from the returned transcript.

#include <filesystem>
#include <string_view>

#include "domain/transcript.h"
#include "error/error.h"
#include "events/app_handle.h"
#include "events/pipeline.h"
#include "pipeline/transcribe/transcriber.h"

namespace vorlane::pipeline::transcribe {

namespace fs = std::filesystem;

// Transcribes `wav` with whisper on the asset tree's model and stores the
// result. Error::Transcribe "speech audio not found: {path}" when the WAV
// cannot be examined (nothing is touched); any transcription failure is
// returned unchanged and leaves the earlier files as they were; a failure
// to write "transcript.json" leaves "diarize.json"; a failure to remove
// "diarize.json" comes after the new transcript was written.
Result<domain::transcript::Transcript> run(const events::AppHandle& app, std::string_view video_id,
                                           const fs::path& wav, const events::pipeline::StageProgress& progress);

// The same with the transcriber and the progress callback given.
Result<domain::transcript::Transcript> run_with(::vorlane::pipeline::transcribe::Transcriber& transcriber,
                                                std::string_view video_id, const fs::path& wav,
                                                const events::pipeline::ProgressFn& progress);

}  // namespace vorlane::pipeline::transcribe
