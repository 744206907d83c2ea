/*
 * Joins the stored transcript, the extracted audio and two voice models into one diarization
 * artifact. run_with checks the transcript, the WAV and both models before the analysis starts,
 * then labels segments, classifies genders and writes the result. The segments must be labelled
 * first, because the gender step works on those labels. run only connects the app's progress sink
 * and drops the returned analysis.
 */
#include "pipeline/diarize/stage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "clients/assets/assets.h"
#include "config/artifacts.h"
#include "config/assets.h"
#include "config/should_stop.h"
#include "domain/transcript.h"
#include "pipeline/diarize/diarize.h"
#include "pipeline/diarize/speaker.h"

namespace vorlane::pipeline::diarize {

namespace artifacts = config::artifacts;
namespace diarize = pipeline::diarize;
using artifacts::ArtifactKind;
using domain::diarize::DiarizationAnalysis;

Result<DiarizationAnalysis> run_with(std::string_view video_id, const fs::path& wav,
                                     const events::pipeline::ProgressFn& progress) {
    const auto file = TRY(artifacts::read_json<domain::transcript::Transcript>(TRY(config::ids::VideoId::parse(video_id)), ArtifactKind::Transcript));
    if (!file) return unexpected(Error::diarize("no transcript for video — run transcribe first"));
    // Checked apart from the reader below, so that a missing file gets a message naming the step
    // to run first.
    struct stat info {};
    if (::stat(wav.c_str(), &info) != 0)
        return unexpected(Error::diarize("audio wav missing (" + wav.string() + ") — run extract_audio first"));
    const std::vector<float> samples = TRY(diarize::read_wav_16k_mono(wav));

    const fs::path embedding_model = config::assets::model(diarize::kEmbeddingModel);
    const fs::path gender_model = config::assets::model(diarize::kGenderModel);
    TRY(clients::assets::check_model(embedding_model));
    TRY(clients::assets::check_model(gender_model));
    // Captures the model path by reference, so the factory must not outlive this call.
    const diarize::EmbedderFactory factory = [&]() -> Result<std::unique_ptr<diarize::SpeakerEmbedder>> {
        return TRY(diarize::CamPlusEmbedder::build(embedding_model, 1));
    };
    constexpr std::uint32_t kRate = 16000;
    std::vector<domain::diarize::SegmentSpeaker> segments =
        TRY(diarize::analyze(factory, *file, samples, kRate, progress));

    DiarizationAnalysis analysis{.video_id = std::string(video_id), .model = kModelLabel, .speaker_count = 0,
                                 .segments = {}, .speakers = {}};
    // The highest label serves as the count: labels 1, 2, 1 give 2, and no segments leave 0.
    for (const auto& s : segments) analysis.speaker_count = std::max(analysis.speaker_count, s.speaker);
    auto genders = diarize::classify_speaker_genders(gender_model, segments, samples, kRate);
    if (genders) {
        analysis.speakers = std::move(*genders);
    } else {
        // Returning here skips the write below; a file without genders would otherwise make the
        // interrupted stage count as done.
        if (config::should_stop()) return unexpected(std::move(genders).error());
        std::fprintf(stderr, "diarize: gender classification failed, continuing without it: %s\n",
                     genders.error().technical_text().c_str());
    }
    // Moved only now, because the gender step above still reads the segments.
    analysis.segments = std::move(segments);
    TRY(artifacts::write_json(TRY(config::ids::VideoId::parse(video_id)), ArtifactKind::Diarize, analysis));
    return analysis;
}

Result<void> run(const events::AppHandle& app, std::string_view video_id, const fs::path& wav,
                 const events::pipeline::StageProgress& progress) {
    TRY(run_with(video_id, wav, progress.sink(app)));
    return {};
}

}  // namespace vorlane::pipeline::diarize
