/*
 * Turns a diarization into one optional speaker per transcript segment, matched by index alone;
 * times are not compared.
 */
#include "domain/diarize.h"

namespace vorlane::domain::diarize {

std::vector<std::optional<std::uint64_t>> segment_speakers(const DiarizationAnalysis* diarization,
                                                           std::size_t transcript_segments) {
    std::vector<std::optional<std::uint64_t>> out(transcript_segments);
    if (diarization == nullptr || diarization->segments.size() != transcript_segments) return out;
    for (std::size_t i = 0; i < transcript_segments; ++i) {
        std::uint64_t speaker = diarization->segments[i].speaker;
        // Speakers 2, 0, 1 become 2, none, 1.
        if (speaker != 0) out[i] = speaker;
    }
    return out;
}

}  // namespace vorlane::domain::diarize
