#include "pipeline/transcribe/stage.h"

#include <sys/stat.h>

#include "config/artifacts.h"
#include "config/assets.h"
#include "pipeline/transcribe/sentences.h"

namespace vorlane::commands::transcribe {

using domain::transcript::Transcript;
using domain::transcript::TranscriptFile;
namespace artifacts = config::artifacts;

Result<Transcript> run_with(pipeline::transcribe::Transcriber& transcriber, std::string_view video_id,
                            const fs::path& wav, const events::pipeline::ProgressFn& progress) {
    struct stat info {};
    if (::stat(wav.c_str(), &info) != 0)
        return unexpected(Error::transcribe("speech audio not found: " + wav.string()));
    // The id is checked before the long work, so that a bad id costs nothing.
    const fs::path transcript_path = TRY(artifacts::path(video_id, artifacts::ArtifactKind::Transcript));

    const Transcript raw = TRY(transcriber.transcribe(wav, progress));
    Transcript split = pipeline::transcribe::sentences::resegment(raw);

    TRY(artifacts::write_json_at(transcript_path, TranscriptFile{domain::transcript::kTranscriptFileVersion, split}));
    TRY(artifacts::remove(video_id, artifacts::ArtifactKind::Diarize));
    return split;
}

Result<Transcript> run(const events::AppHandle& app, std::string_view video_id, const fs::path& wav,
                       const events::pipeline::StageProgress& progress) {
    struct stat info {};
    if (::stat(wav.c_str(), &info) != 0)
        return unexpected(Error::transcribe("speech audio not found: " + wav.string()));
    pipeline::transcribe::WhisperTranscriber whisper(config::assets::model(pipeline::transcribe::kModelFile));
    return run_with(whisper, video_id, wav, progress.sink(app));
}

}  // namespace vorlane::commands::transcribe
