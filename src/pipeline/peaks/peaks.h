#pragma once
// The loudness envelope of a video's audio: per window of 20 ms the peak of
// the mono frames and the RMS level in dB, the quiet stretches found in it,
// the compact file "peaks.bin" that keeps it, and the reduction of a time
// window to the width the page draws.
//
// "peaks.bin", little-endian, 18 + 4 x count bytes:
//   "VLPK" | u16 version 1 | u32 sample rate | u32 window ms | u32 count |
//   count x u16 peak (x 65535) | count x i16 level (dB x 100)

#include <cstdint>
#include <filesystem>
#include <vector>

#include "domain/peaks.h"
#include "error/error.h"
#include "events/pipeline.h"

namespace vorlane::pipeline::peaks {

namespace fs = std::filesystem;

inline constexpr char kMagic[4] = {'V', 'L', 'P', 'K'};
inline constexpr std::uint16_t kVersion = 1;
inline constexpr std::size_t kHeaderBytes = 18;
inline constexpr float kFloorDb = -100.0f;

struct Envelope {
    std::vector<float> peaks;  // per window, largest absolute frame value, 0 to 1
    std::vector<float> db;     // per window, RMS level in dBFS, -100 to 0
    std::uint32_t sample_rate = 0;
    std::uint32_t window_ms = 0;

    bool operator==(const Envelope&) const = default;
};

// Folds interleaved samples into an envelope in one pass. A frame is the
// mean of its channel samples; a window closes after `window_frames` frames,
// and finish() closes a shorter last one over its own frames. Progress is
// reported by 1 % steps as windows close, then 1 at the end.
class Folder {
public:
    Folder(std::uint64_t channels, std::uint64_t window_frames, std::uint64_t total_frames,
           events::pipeline::ProgressFn progress);

    void push(float sample) {
        frame_sum_ += sample;
        if (++channel_count_ < channels_) return;
        fold_frame();
    }

    // Closes the last window (an incomplete last frame is dropped) and gives
    // the peaks and levels.
    std::pair<std::vector<float>, std::vector<float>> finish();

private:
    void fold_frame();
    void close_window();

    std::vector<float> peaks_, db_;
    events::pipeline::ProgressFn progress_;
    std::uint64_t channels_, window_frames_, total_frames_;
    std::uint64_t channel_count_ = 0;
    double sum_squares_ = 0.0;
    std::uint64_t window_count_ = 0;
    std::uint64_t frames_done_ = 0;
    double last_progress_ = 0.0;
    float frame_sum_ = 0.0f;
    float window_peak_ = 0.0f;
};

// Reads the WAV file through our reader (any of its formats; "fmt " must
// come before "data") and folds it. Errors (Error::Peaks): "failed to read
// WAV header: {}" for a file that is not RIFF/WAVE, has its data before its
// format or ends inside the header; "failed to open WAV: {}" for anything
// else that stops the file from being opened.
Result<Envelope> compute_envelope(const fs::path& wav, std::uint32_t window_ms,
                                  const events::pipeline::ProgressFn& progress);

// Stretches of at least 300 ms whose level lies more than 15 dB below the
// median level, in time order.
std::vector<domain::peaks::SilenceSpan> detect_silence(const Envelope& envelope);

// The peaks of the windows of [start_ms, end_ms) reduced to at most `width`
// values, each the largest peak of its bucket; fewer windows than the width
// come back unchanged.
std::vector<float> downsample_window(const Envelope& envelope, std::int64_t start_ms, std::int64_t end_ms,
                                     std::uint32_t width);

// The file's bytes, and the file itself (temporary name, then renamed over
// the old one). Error::Io on failure.
std::string encode_artifact(const Envelope& envelope);
Result<void> write_artifact(const fs::path& path, const Envelope& envelope);

// Error::Io when the file cannot be read; Error::Peaks "invalid peaks
// artifact header", "unsupported peaks artifact version {}", "truncated peaks
// artifact".
Result<Envelope> decode_artifact(std::string_view bytes);
Result<Envelope> read_artifact(const fs::path& path);

}  // namespace vorlane::pipeline::peaks
