#pragma once
// The sound side of the active-speaker model: 13 MFCC values per 10 ms of
// 16 kHz mono audio, for a whole speech WAV or for ranges decoded from the
// proxy.
//
// Samples are kept at the scale of 16-bit integers (-32,768 .. 32,767).
// Frame k of a stretch of audio starts at its sample 160 k; its value 0 is
// the log energy, values 1 to 12 the liftered cepstral coefficients.
//
//   auto mfcc = TRY(audio::Mfcc::from_wav(speech_wav));
//   const audio::MfccSpan& span = mfcc.spans.front();  // first_frame 0

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "domain/clip.h"
#include "error/error.h"

namespace vorlane::pipeline::active_speaker::audio {

namespace fs = std::filesystem;

inline constexpr std::size_t kCoefficients = 13;
inline constexpr std::size_t kFrameLength = 400;  // samples before a second frame exists
inline constexpr std::size_t kFrameShift = 160;   // 10 ms
inline constexpr std::size_t kFftSize = 512;
inline constexpr std::size_t kBins = kFftSize / 2 + 1;
inline constexpr std::size_t kFilters = 26;

// The number of frames of n samples: 0 for none, 1 up to 400, then one more
// per started 160.
std::size_t frame_count(std::size_t n);

// The 28 edge bins of the mel filterbank (0, 2, 4, 7, ..., 231, 256).
std::array<std::size_t, kFilters + 2> filter_edges();

// The 26 log mel filter energies of each frame (what the cepstrum is taken of).
std::vector<std::array<float, kFilters>> log_mel(std::span<const float> samples);

// The MFCC frames of the samples, 13 floats a frame, frame after frame.
std::vector<float> mfcc(std::span<const float> samples);

// The frames of one contiguous stretch of audio; frame k of it covers the
// audio from (first_frame + k) x 10 ms of the video.
struct MfccSpan {
    std::vector<float> features;  // a multiple of 13
    std::uint64_t first_frame = 0;

    std::size_t frames() const { return features.size() / kCoefficients; }
};

// The MFCC of one video for one analysis run: spans ascending by
// first_frame, never overlapping.
struct Mfcc {
    std::vector<MfccSpan> spans;

    // The requested ranges widened by 1 s, kept inside the duration (when
    // above 0) and merged when at most 500 ms apart, each decoded by one
    // ffmpeg child from the proxy. No ranges: no spans and no child.
    // Error::ActiveSpeaker "ASD audio ffmpeg failed to run: {}", "... had no
    // stdout", "... stream failed: {}", "waiting on ASD audio ffmpeg failed:
    // {}", "ASD audio ffmpeg exited with {}".
    static Result<Mfcc> from_proxy_ranges(const fs::path& proxy, const std::vector<domain::TimeRange>& ranges,
                                          std::int64_t duration_ms);

    // One span from frame 0 over the whole file, its channels averaged; the
    // sample rate is taken to be 16 kHz. Error::ActiveSpeaker "failed to open
    // audio WAV: {}", "WAV decode failed: {}".
    static Result<Mfcc> from_wav(const fs::path& wav);
};

}  // namespace vorlane::pipeline::active_speaker::audio
