#pragma once
// Log mel filterbank features of 16 kHz speech, in the manner of Kaldi's
// filterbank front end: 25 ms frames every 10 ms centred on the hop, Povey
// window, DC removal, pre-emphasis 0.97, a 512-point FFT, 80 mel filters
// from 20 Hz to 7,600 Hz, natural log floored at the float epsilon; then
// each of the 80 columns has its mean over the clip subtracted.
//
// One Fbank holds the window and filter tables; build it once and reuse it.
// features() is const and keeps its scratch on the stack, so one Fbank may
// serve several threads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vorlane::pipeline::diarize::fbank {

inline constexpr std::size_t kFrameLength = 400;
inline constexpr std::size_t kFrameShift = 160;
inline constexpr std::size_t kFftSize = 512;
inline constexpr std::size_t kBins = kFftSize / 2 + 1;
inline constexpr std::size_t kMels = 80;
inline constexpr std::size_t kMinSamples = 80;  // fewer give no frame

using Frame = std::array<float, kMels>;

// The position read for sample position p of a clip of n > 0 samples: p
// itself when inside, else mirrored about the clip's edges (p < 0 reads
// -p - 1, p >= n reads 2n - 1 - p) as many times as it takes to land
// inside. One mirror is not enough for clips shorter than 140 samples,
// whose first frame reaches past both ends.
std::size_t mirror_index(std::int64_t p, std::size_t n);

// Frames of a clip of n samples: none below 80, else (n + 80) / 160.
std::size_t frame_count(std::size_t n);

class Fbank {
public:
    Fbank();

    // The mean-normalised features, one frame of 80 values per 10 ms.
    std::vector<Frame> features(std::span<const float> samples) const;

    const std::array<float, kFrameLength>& window() const { return window_; }
    // Row m holds filter m's weight for each of the 257 power bins.
    const std::vector<std::array<float, kBins>>& filters() const { return filters_; }

private:
    std::array<float, kFrameLength> window_{};
    std::vector<std::array<float, kBins>> filters_;
    std::array<double, kFftSize / 2> cos_{}, sin_{};  // twiddles of the FFT
};

}  // namespace vorlane::pipeline::diarize::fbank
