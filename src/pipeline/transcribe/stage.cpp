/*
 * Runs a transcriber over a speech WAV, splits the result into sentences and stores it, then drops
 * the speaker result that belonged to the old segments. The cheap checks come first, so a missing
 * WAV, a bad id or an unusable model ends the stage before the long work.
 */
#include "pipeline/transcribe/stage.h"

#include <sys/stat.h>

#include "clients/assets/assets.h"
#include "config/artifacts.h"
#include "config/assets.h"
#include "pipeline/transcribe/sentences.h"

namespace vorlane::pipeline::transcribe {

using domain::transcript::Transcript;
using domain::transcript::TranscriptFile;
namespace artifacts = config::artifacts;

Result<Transcript> run_with(::vorlane::pipeline::transcribe::Transcriber& transcriber, std::string_view video_id,
                            const fs::path& wav, const events::pipeline::ProgressFn& progress) {
    struct stat info {};
    if (::stat(wav.c_str(), &info) != 0)
        return unexpected(Error::transcribe("speech audio not found: " + wav.string()));
    // The id is checked before the long work, so that a bad id costs nothing.
    const auto checked = TRY(config::ids::VideoId::parse(video_id));
    const fs::path transcript_path = artifacts::path(checked, artifacts::ArtifactKind::Transcript);

    const Transcript raw = TRY(transcriber.transcribe(wav, progress));
    Transcript split = ::vorlane::pipeline::transcribe::sentences::resegment(raw);

    // The write has to come before the removal: if it fails, the old transcript and the speaker
    // data made for it still stand together.
    TRY(artifacts::write_json_at(transcript_path, TranscriptFile{domain::transcript::kTranscriptFileVersion, split}));
    TRY(artifacts::remove(checked, artifacts::ArtifactKind::Diarize));
    return split;
}

// Repeats the WAV check of run_with so that a missing WAV is reported ahead of a model problem.
// The transcriber is built for this one call and gone when it returns.
Result<Transcript> run(const events::AppHandle& app, std::string_view video_id, const fs::path& wav,
                       const events::pipeline::StageProgress& progress) {
    struct stat info {};
    if (::stat(wav.c_str(), &info) != 0)
        return unexpected(Error::transcribe("speech audio not found: " + wav.string()));
    const fs::path model = config::assets::model(::vorlane::pipeline::transcribe::kModelFile);
    TRY(clients::assets::check_model(model));
    ::vorlane::pipeline::transcribe::WhisperTranscriber whisper(model);
    return run_with(whisper, video_id, wav, progress.sink(app));
}

}  // namespace vorlane::pipeline::transcribe
