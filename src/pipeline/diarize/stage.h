#pragma once
// The "diarize" stage: the speaker of every segment of the video's stored
// transcript and each speaker's voice gender, into "diarize.json". The
// stage runner runs it while the file is absent; a failed run writes
// nothing, so the next run of the job tries again.

#include <filesystem>
#include <string_view>

#include "domain/diarize.h"
#include "error/error.h"
#include "events/app_handle.h"
#include "events/pipeline.h"

namespace vorlane::pipeline::diarize {

namespace fs = std::filesystem;

inline constexpr const char* kModelLabel = "CAM++-sv_zh_en_16k";

// Errors (Error::Diarize): "no transcript for video — run transcribe
// first", "audio wav missing ({path}) — run extract_audio first", reading
// the WAV, building an embedder, embedding, "aborted: interrupted". A failed
// gender step is only logged ("diarize: gender classification failed,
// continuing without it: ...") unless the job is stopping.
Result<void> run(const events::AppHandle& app, std::string_view video_id, const fs::path& wav,
                 const events::pipeline::StageProgress& progress);

// The same with a plain progress callback; gives what it wrote.
Result<domain::diarize::DiarizationAnalysis> run_with(std::string_view video_id, const fs::path& wav,
                                                      const events::pipeline::ProgressFn& progress);

}  // namespace vorlane::pipeline::diarize
