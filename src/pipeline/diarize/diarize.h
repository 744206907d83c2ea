#pragma once
// Diarization of a transcript: one voice embedding per segment (workers in
// parallel, each with its own embedder), clustering of the long segments
// into voices that keep at least 6 s of speech, a nearest-voice refinement
// of every segment, and speaker numbers in order of first appearance.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "domain/diarize.h"
#include "domain/transcript.h"
#include "error/error.h"
#include "events/pipeline.h"
#include "pipeline/diarize/speaker.h"

namespace vorlane::pipeline::diarize {

inline constexpr float kDefaultThreshold = 0.3f;
inline constexpr float kAnchorSeconds = 1.5f;
inline constexpr float kMinVoiceSeconds = 6.0f;
inline constexpr int kRefinePasses = 10;
inline constexpr double kEmbedShare = 0.9;

using EmbedderFactory = std::function<Result<std::unique_ptr<SpeakerEmbedder>>()>;

// VORLANE_DIARIZE_THRESHOLD: a finite number clamped to 0.05 .. 0.9, else 0.3.
float threshold_from_env();

// One SegmentSpeaker per transcript segment (its own times); speaker 0 for
// a segment without usable audio. Errors: the first failing worker's in
// block order (building its embedder, embedding, "aborted: interrupted"),
// "a diarize worker thread panicked".
Result<std::vector<domain::diarize::SegmentSpeaker>> analyze(const EmbedderFactory& factory,
                                                             const domain::transcript::Transcript& transcript,
                                                             std::span<const float> samples, std::uint32_t sample_rate,
                                                             const events::pipeline::ProgressFn& progress);

namespace assign {

// A label per embedding: voices of the anchors (weight >= 1.5 s) that hold
// at least 6 s of speech, every valid item moved to its nearest voice
// centroid; items without an embedding get labels of their own after the
// voices. With at most one anchor: plain clustering of all items.
std::vector<std::uint32_t> assign_speakers(const std::vector<std::vector<float>>& embeddings,
                                           const std::vector<float>& weights, float threshold);

}  // namespace assign

}  // namespace vorlane::pipeline::diarize
