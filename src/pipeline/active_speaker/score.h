#pragma once
// Frame-by-frame speaking scores of face tracks at 25 frames per second.
//
// The proxy is read as small grey frames through ffmpeg; each visible face
// gets a 112 x 112 crop, and runs of up to 250 consecutive crops of one face
// go to the model together with the MFCC of the same audio. Frames outside
// speech score 0.0 and frames with a single visible face 0.5 without the
// model. Long spans are cut into chunks that worker threads take from a
// shared counter, each worker with its own model session and ffmpeg child;
// the results are put back in chunk order, so they do not depend on the
// scheduling.
//
//   auto tracks = TRY(active_speaker::analyze(model, faces, proxy, mfcc, duration_ms, ranges, spans,
//                                             AsdConfig{}, progress));

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "config/env.h"
#include "domain/active_speaker.h"
#include "domain/faces.h"
#include "error/error.h"
#include "events/pipeline.h"
#include "pipeline/active_speaker/asd.h"
#include "pipeline/active_speaker/audio.h"
#include "pipeline/active_speaker/speech.h"
#include "pipeline/chunking/chunking.h"

namespace vorlane::pipeline::active_speaker {

using domain::active_speaker::SpeakerScore;
using domain::active_speaker::SpeakerTrack;
using domain::faces::FaceBox;
using domain::faces::FaceTrack;
using domain::faces::PathPoint;
using events::pipeline::ProgressFn;

inline constexpr std::string_view kWorkersEnv = config::env::ASD_WORKERS;
inline constexpr const char* kInterrupted = "active-speaker stage interrupted";

struct AsdConfig {
    std::uint64_t window_frames = 250;  // a track's crops are scored once this many are buffered
    std::uint64_t speech_pad_ms = 200;  // speech spans widened by this on both sides
    std::uint64_t speech_gap_ms = 300;  // speech spans at most this far apart merged
    float fps = 25.0f;                  // of the grey frames and of the scores
    std::uint32_t side = 256;           // of the square grey frames
    float crop_margin = 0.4f;           // the face box widened by this fraction before cropping
};

// The buffered crops of one face track inside one chunk.
struct TrackBuf {
    std::vector<Crop> crops;
    std::vector<std::int64_t> stamps;  // frame time of each crop
    std::span<const PathPoint> path;
    std::uint64_t track_id = 0;
    std::int64_t first_ms = 0;
    std::int64_t last_ms = 0;
};

// Face-track id to its scores of one chunk, each list in time order.
using ChunkResult = std::map<std::uint64_t, std::vector<SpeakerScore>>;

// Builds a detector with the given intra-op thread count.
using DetectorFactory = std::function<Result<std::unique_ptr<ActiveSpeakerDetector>>(std::size_t intra_threads)>;

// The time of frame `index` counted from the start of the video, in ms
// (rounded half away from zero): multiples of 40 at 25 fps.
std::int64_t frame_time(std::uint64_t index, float fps);

// The frames scored for the ranges (ms): per range, the frames from the
// first at or after its start to the last before its end (none for a range
// that holds no frame time), counted from the start of the video at `fps`.
std::vector<chunking::Span> frame_spans(std::span<const chunking::Range> ranges, float fps);

// Whether one of the frames lies within the track's path (both ends
// included), so that scoring them gives the track a score. A track without
// a path is reached by any frames.
bool reaches(const FaceTrack& track, std::span<const chunking::Span> frames, float fps);

// The track's box at t: the first or last box outside the path, else linear
// between the points around t.
FaceBox box_at(std::span<const PathPoint> path, std::int64_t t);

// The 112 x 112 bilinear crop of a side x side grey frame around the box
// widened by `margin` (limited to the frame's size, not moved inside it;
// edge pixels repeat). Any box, also one that is not finite or lies outside
// the frame, samples only pixels of the frame; a frame shorter than
// side x side gives an even grey crop.
Crop crop_face(std::span<const std::uint8_t> frame, std::uint32_t side, const FaceBox& box, float margin);

// Scores the buffered crops with the MFCC at their time, appends the scores
// to the chunk result and empties the buffer. Nothing for an empty buffer.
Result<void> flush(TrackBuf& buf, ActiveSpeakerDetector& detector, const audio::Mfcc& mfcc, ChunkResult& out);

// Scores one chunk (frames `chunk->start` .. of the video) or, without one,
// the whole proxy. The frame counter is shared by the workers; with a total
// above 0 the progress callback receives min(counter / total, 0.99).
// Error::ActiveSpeaker "ASD crop ffmpeg failed to run: {}", "... had no
// stdout", "... stream failed: {}", "active-speaker stage interrupted",
// "waiting on ASD crop ffmpeg failed: {}", "ASD crop ffmpeg exited with {}",
// or the detector's failure. The child has ended (and been reaped) on every
// way out.
Result<ChunkResult> score_chunk(ActiveSpeakerDetector& detector, const audio::Mfcc& mfcc,
                                const speech::SpeechMask* mask, const fs::path& proxy,
                                std::optional<chunking::Span> chunk, std::span<const FaceTrack> tracks,
                                const AsdConfig& config, std::atomic<std::uint64_t>& counter, std::uint64_t total,
                                const ProgressFn& progress);

// One SpeakerTrack per face track, in their order. Ranges (ms) are scored
// frame by frame at config.fps; no ranges (or none given) and a duration of
// at least 1 ms score the whole duration; neither scores the proxy until its
// stream ends. Speech spans: none means no transcript (every frame may be
// speech); an empty list makes every frame silence. Any failure ends the
// whole call and returns nothing.
Result<std::vector<SpeakerTrack>> analyze_with(const DetectorFactory& factory, std::span<const FaceTrack> tracks,
                                               const fs::path& proxy, const audio::Mfcc& mfcc,
                                               std::int64_t duration_ms,
                                               const std::optional<std::vector<chunking::Range>>& ranges,
                                               const std::optional<std::vector<speech::MsPair>>& speech_spans,
                                               const AsdConfig& config, const ProgressFn& progress);

// The same with LR-ASD detectors of the model file under the stage's policy.
Result<std::vector<SpeakerTrack>> analyze(const fs::path& model, std::span<const FaceTrack> tracks,
                                          const fs::path& proxy, const audio::Mfcc& mfcc, std::int64_t duration_ms,
                                          const std::optional<std::vector<chunking::Range>>& ranges,
                                          const std::optional<std::vector<speech::MsPair>>& speech_spans,
                                          const AsdConfig& config, const ProgressFn& progress);

}  // namespace vorlane::pipeline::active_speaker
