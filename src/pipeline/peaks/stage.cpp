/*
 * Turns a WAV into a summary and a stored loudness envelope, and later serves slices of that
 * envelope for drawing. The stage goes through run_with, which checks the audio, measures it once
 * and derives both files from the one envelope. get_waveform shares no state with that path except
 * the envelope file, which it reads again on each call.
 */
#include "pipeline/peaks/stage.h"

#include <sys/stat.h>

#include <algorithm>

#include "config/artifacts.h"
#include "pipeline/peaks/peaks.h"

namespace vorlane::pipeline::peaks {

namespace artifacts = config::artifacts;
using artifacts::ArtifactKind;

namespace {

bool examinable(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

Result<void> run_with(const events::pipeline::ProgressFn& progress, std::string_view video_id,
                      const fs::path& wav) {
    if (!examinable(wav)) return unexpected(Error::peaks("peaks audio not found: " + wav.string()));
    // Both paths are resolved before the audio is measured, so a malformed id fails early.
    const fs::path bin_path = artifacts::path(TRY(config::ids::VideoId::parse(video_id)), ArtifactKind::PeaksBin);
    const fs::path json_path = artifacts::path(TRY(config::ids::VideoId::parse(video_id)), ArtifactKind::Peaks);

    const ::vorlane::pipeline::peaks::Envelope envelope = TRY(::vorlane::pipeline::peaks::compute_envelope(wav, kWindowMs, progress));
    // A shorter last window counts in full: 50 ms of audio in 20 ms windows gives 3 peaks and a
    // duration of 60 ms.
    domain::peaks::PeaksSummary summary{
        .video_id = std::string(video_id),
        .sample_rate = envelope.sample_rate,
        .hop_ms = envelope.window_ms,
        .frame_count = envelope.peaks.size(),
        .duration_ms = static_cast<std::int64_t>(envelope.peaks.size()) * envelope.window_ms,
        .silence_spans = ::vorlane::pipeline::peaks::detect_silence(envelope),
    };

    // "peaks.bin" is what the stage runner's skip test looks at, so it is
    // put in place last: a crash before that leaves no "peaks.bin" and the
    // stage runs again, whatever happened to "peaks.json".
    TRY(artifacts::write_json_at(json_path, summary));
    return ::vorlane::pipeline::peaks::write_artifact(bin_path, envelope);
}

Result<void> run(const events::AppHandle& app, const events::pipeline::StageProgress& progress,
                 std::string_view video_id, const fs::path& wav) {
    return run_with(progress.sink(app), video_id, wav);
}

Result<domain::peaks::Waveform> get_waveform(std::string_view video_id, std::uint32_t width,
                                             std::optional<std::int64_t> start_ms,
                                             std::optional<std::int64_t> end_ms) {
    const fs::path path = artifacts::path(TRY(config::ids::VideoId::parse(video_id)), ArtifactKind::PeaksBin);
    if (!examinable(path))
        return unexpected(Error::not_found("no waveform artifact for video: " + std::string(video_id)));
    const ::vorlane::pipeline::peaks::Envelope envelope = TRY(::vorlane::pipeline::peaks::read_artifact(path));

    const std::int64_t total = static_cast<std::int64_t>(envelope.peaks.size()) * envelope.window_ms;
    const std::int64_t start = std::clamp<std::int64_t>(start_ms.value_or(0), 0, total);
    // The lower bound is the clamped start, so the bounds never cross and a reversed range turns
    // empty: with a total of 10000, 4000 to 1000 becomes [4000, 4000).
    const std::int64_t end = std::clamp<std::int64_t>(end_ms.value_or(total), start, total);
    std::vector<float> peaks = ::vorlane::pipeline::peaks::downsample_window(envelope, start, end, width);
    // Braces evaluate left to right, so the size is read before the vector is moved out.
    return domain::peaks::Waveform{peaks.size(), start, end, std::move(peaks)};
}

}  // namespace vorlane::pipeline::peaks
