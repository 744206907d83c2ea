#pragma once
// Face sampling: the proxy read as side x side RGB frames at config.fps
// (ffmpeg through the frame prefetcher), the faces of every frame found,
// tiny ones dropped, and the faces of every embed_every-th frame embedded.
// Long stretches are cut into chunks that worker threads take from a shared
// counter, each worker with its own detector, embedder and ffmpeg child.
//
//   auto sampled = TRY(stream::stream_detections(yunet, arcface, proxy, duration_ms, ranges, config, progress));

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "domain/clip.h"
#include "pipeline/chunking/chunking.h"
#include "pipeline/faces/faces.h"

namespace vorlane::pipeline::faces::stream {

namespace fs = std::filesystem;

// The time of sampled frame `index`: round(index x 1000 / fps) ms.
std::int64_t frame_time_ms(std::uint64_t index, float fps);

// The frame spans (first index, count) of the ranges at `fps`; a range
// whose span is empty gives none.
std::vector<chunking::Span> frame_spans(const std::vector<domain::TimeRange>& ranges, float fps);

// One chunk: its start time and its frame count.
struct Chunk {
    std::int64_t start_ms = 0;
    std::uint64_t frames = 0;
};

// Samples one chunk (or, with none, the whole proxy). The first frame has
// index `first_index`; every frame adds one to `done` and, when `total` is
// above 0, reports min(done / total, 0.99). On any failure the ffmpeg child
// is killed and reaped before the error returns. Error::Faces
// "face-sampling ffmpeg failed to run: {}", "face-sampling ffmpeg had no
// stdout", "faces stage interrupted", "face-sampling ffmpeg stream failed:
// {}", "waiting on face-sampling ffmpeg failed: {}", "face-sampling ffmpeg
// exited with {}"; failures of the models keep their own texts.
Result<Sampling> stream_chunk(FaceDetector& detector, FaceEmbedder* embedder, const fs::path& proxy,
                              const FaceConfig& config, std::optional<Chunk> chunk, std::uint64_t first_index,
                              std::uint64_t total, std::atomic<std::uint64_t>& done, const SharedProgress& progress);

// Samples the ranges (none: the whole video; with no duration either, the
// whole proxy without progress). No ArcFace model: no embeddings. Workers
// follow VORLANE_FACES_WORKERS, the CPU budget, one per 30 s of analysed
// time and the face stage's calibration. Error::Faces "a faces worker thread
// panicked" besides the failures of stream_chunk and of the models.
Result<Sampling> stream_detections(const fs::path& yunet_model, const std::optional<fs::path>& arcface_model,
                                   const fs::path& proxy, std::int64_t duration_ms,
                                   const std::optional<std::vector<domain::TimeRange>>& ranges,
                                   const FaceConfig& config, const SharedProgress& progress);

}  // namespace vorlane::pipeline::faces::stream
