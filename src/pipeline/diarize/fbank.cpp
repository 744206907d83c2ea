/*
 * Turns a clip into rows of log mel energies for the embedding model. The constructor fills the
 * window, filter and twiddle tables once; features then only reads them. Each frame is cut from
 * the clip with mirrored edges, filtered, transformed and reduced to mel bands. The column means
 * come off last, since they need all the frames.
 */
#include "pipeline/diarize/fbank.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorlane::pipeline::diarize::fbank {
namespace {

constexpr float kEpsilon = 1.1920929e-7f;
constexpr float kPreemphasis = 0.97f;
constexpr double kBinHz = 16000.0 / kFftSize;  // 31.25 Hz

double mel(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }

}  // namespace

// n must not be 0, which would make the period 0 and the remainder undefined.
std::size_t mirror_index(std::int64_t p, std::size_t n) {
    // Repeated mirroring about both edges has period 2n: fold p into one
    // period, then take the mirrored half back.
    const std::int64_t period = 2 * static_cast<std::int64_t>(n);
    std::int64_t q = p % period;
    // The remainder keeps the sign of p. For n = 3, p = -1 becomes 5 and reads sample 0; p = 4
    // reads sample 1.
    if (q < 0) q += period;
    return static_cast<std::size_t>(q < static_cast<std::int64_t>(n) ? q : period - 1 - q);
}

// A frame exists when its centre, 160 v + 80, is not past the clip's end: 80 to 239 samples give 1
// frame, 240 give 2.
std::size_t frame_count(std::size_t n) { return n < kMinSamples ? 0 : (n + kMinSamples) / kFrameShift; }

Fbank::Fbank() : filters_(kMels) {
    for (std::size_t i = 0; i < kFrameLength; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / (kFrameLength - 1));
        window_[i] = static_cast<float>(std::pow(hann, 0.85));
    }
    const float low = static_cast<float>(mel(20.0));
    const float spacing = static_cast<float>((mel(7600.0) - mel(20.0)) / (kMels + 1));
    // The triangles are evenly spaced in mel, not in Hz. Each filter's centre is the next one's
    // left edge, so neighbours overlap by half.
    for (std::size_t m = 0; m < kMels; ++m) {
        const float left = low + static_cast<float>(m) * spacing;
        const float centre = left + spacing;
        const float right = left + 2.0f * spacing;
        for (std::size_t j = 0; j < kBins; ++j) {
            const float x = static_cast<float>(mel(static_cast<double>(j) * kBinHz));
            float w = 0.0f;
            if (x > left && x < right) w = x <= centre ? (x - left) / (centre - left) : (right - x) / (right - centre);
            filters_[m][j] = w;
        }
    }
    // Half a circle of factors is enough, as a stage of length len uses every (kFftSize / len)th
    // entry.
    for (std::size_t k = 0; k < kFftSize / 2; ++k) {
        const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / kFftSize;
        cos_[k] = std::cos(angle);
        sin_[k] = std::sin(angle);
    }
}

std::vector<Frame> Fbank::features(std::span<const float> samples) const {
    const std::size_t n = samples.size();
    const std::size_t frames = frame_count(n);
    std::vector<Frame> out(frames);
    if (frames == 0) return out;

    std::array<float, kFrameLength> x{};
    std::array<double, kFftSize> re{}, im{};
    std::array<float, kBins> power{};
    for (std::size_t v = 0; v < frames; ++v) {
        // The subtraction must be signed: frame 0 starts at -120, which centres its 400 samples on
        // position 80.
        const std::int64_t first = static_cast<std::int64_t>(kFrameShift * v) - 120;
        double sum = 0.0;
        for (std::size_t k = 0; k < kFrameLength; ++k) {
            const std::int64_t p = first + static_cast<std::int64_t>(k);
            x[k] = samples[p >= 0 && p < static_cast<std::int64_t>(n) ? static_cast<std::size_t>(p) : mirror_index(p, n)];
            sum += x[k];
        }
        const float mean = static_cast<float>(sum / kFrameLength);
        for (float& s : x) s -= mean;
        // Runs backwards so that x[k - 1] still holds its unfiltered value. The first sample has
        // no predecessor and stands in for it itself, which must therefore come last.
        for (std::size_t k = kFrameLength - 1; k > 0; --k) x[k] -= kPreemphasis * x[k - 1];
        x[0] -= kPreemphasis * x[0];

        // In-place radix-2 FFT of the windowed, zero-padded frame, its input
        // written in bit-reversed order.
        re.fill(0.0);
        // Both arrays still hold the previous frame's spectrum, and the loop below does not write
        // the 112 padding positions.
        im.fill(0.0);
        for (std::size_t k = 0; k < kFrameLength; ++k) {
            std::size_t r = 0;
            // Reverses the 9 bits of an index below 512, so 1 goes to 256 and 3 to 384. The 9 must
            // change along with kFftSize.
            for (std::size_t b = 0, i = k; b < 9; ++b, i >>= 1) r = (r << 1) | (i & 1);
            re[r] = static_cast<double>(x[k] * window_[k]);
        }
        for (std::size_t len = 2; len <= kFftSize; len <<= 1) {
            const std::size_t half = len / 2, stride = kFftSize / len;
            for (std::size_t start = 0; start < kFftSize; start += len) {
                for (std::size_t k = 0; k < half; ++k) {
                    const double wr = cos_[k * stride], wi = sin_[k * stride];
                    const std::size_t a = start + k, b = a + half;
                    // Both products are taken before re[b] and im[b] are overwritten, and those
                    // are written before the a side changes.
                    const double tr = re[b] * wr - im[b] * wi;
                    const double ti = re[b] * wi + im[b] * wr;
                    re[b] = re[a] - tr;
                    im[b] = im[a] - ti;
                    re[a] += tr;
                    im[a] += ti;
                }
            }
        }
        // The input is real, so the bins above kFftSize / 2 would only mirror these.
        for (std::size_t j = 0; j < kBins; ++j) power[j] = static_cast<float>(re[j] * re[j] + im[j] * im[j]);

        for (std::size_t m = 0; m < kMels; ++m) {
            const std::array<float, kBins>& w = filters_[m];
            float energy = 0.0f;
            for (std::size_t j = 0; j < kBins; ++j) energy += w[j] * power[j];
            // The floor keeps digital silence from giving minus infinity, which would spoil the
            // column's mean.
            out[v][m] = std::log(std::max(energy, kEpsilon));
        }
    }

    // frames is not 0 here. A clip of a single frame comes out as all zeros.
    for (std::size_t m = 0; m < kMels; ++m) {
        double mean = 0.0;
        for (const Frame& f : out) mean += f[m];
        mean /= static_cast<double>(frames);
        for (Frame& f : out) f[m] = static_cast<float>(f[m] - mean);
    }
    return out;
}

}  // namespace vorlane::pipeline::diarize::fbank
