/*
 * Turns audio from an ffmpeg child or a WAV file into MFCC frames. Both entry points hand mono
 * floats on the 16-bit scale to mfcc, which pre-emphasises the stretch, takes a 512-point power
 * spectrum every 160 samples, weighs it with 26 triangular filters and takes a cosine transform of
 * their logarithms. log_mel stops before that last step and shares the same walk, each_frame. A
 * span also carries the number of its first frame, which lets the scoring find the audio for a
 * video time.
 */
#include "pipeline/active_speaker/audio.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>

#include "clients/ffmpeg/args.h"
#include "config/assets.h"
#include "config/process.h"
#include "pipeline/chunking/chunking.h"
#include "pipeline/wav/wav.h"

namespace vorlane::pipeline::active_speaker::audio {

namespace process = config::process;

namespace {

constexpr float kPreEmphasis = 0.97f;
constexpr float kLogFloor = std::numeric_limits<float>::min();  // 1.1754944e-38
constexpr double kMelOf8k = 2840.0232;

// The tables of one mfcc call: FFT twiddles and bit reversal, the filterbank
// as (first bin, weights) rows, the DCT rows and the lifter.
struct Tables {
    std::array<std::complex<float>, kFftSize / 2> twiddle{};
    std::array<std::uint16_t, kFftSize> reversed{};
    std::array<std::size_t, kFilters> first{};
    std::array<std::vector<float>, kFilters> weights;
    std::array<std::array<float, kFilters>, kCoefficients> dct{};
    std::array<float, kCoefficients> lifter{};

    Tables() {
        for (std::size_t k = 0; k < kFftSize / 2; ++k) {
            const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / kFftSize;
            twiddle[k] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
        }
        for (std::size_t i = 0; i < kFftSize; ++i) {
            std::size_t r = 0;
            // Walks the nine index bits from the low end while rbit walks from the high end, which
            // mirrors them: 1 becomes 256 and 3 becomes 384.
            for (std::size_t bit = 1, rbit = kFftSize / 2; bit < kFftSize; bit <<= 1, rbit >>= 1)
                if (i & bit) r |= rbit;
            reversed[i] = static_cast<std::uint16_t>(r);
        }
        const auto edges = filter_edges();
        for (std::size_t j = 0; j < kFilters; ++j) {
            // Filter j rises from edge j to 1 at edge j + 1 and falls towards 0 at edge j + 2.
            // Filter 0 with edges 0, 2, 4 gets the weights 0, 0.5, 1, 0.5 for bins 0 to 3; the bin
            // at the upper edge would weigh 0 and is left out.
            const std::size_t lo = edges[j], mid = edges[j + 1], hi = std::min(edges[j + 2], kBins - 1);
            first[j] = lo;
            for (std::size_t b = lo; b < mid; ++b)
                weights[j].push_back(static_cast<float>(b - lo) / static_cast<float>(mid - lo));
            for (std::size_t b = mid; b < hi; ++b)
                weights[j].push_back(static_cast<float>(edges[j + 2] - b) / static_cast<float>(edges[j + 2] - mid));
        }
        for (std::size_t k = 0; k < kCoefficients; ++k) {
            const double scale = k == 0 ? 1.0 / std::sqrt(26.0) : std::sqrt(2.0 / 26.0);
            for (std::size_t i = 0; i < kFilters; ++i)
                dct[k][i] = static_cast<float>(
                    scale * std::cos(std::numbers::pi * static_cast<double>(k) * static_cast<double>(2 * i + 1) / 52.0));
            // The lifter raises the higher coefficients: it is 1 for k = 0 and 12 for k = 11.
            lifter[k] = static_cast<float>(1.0 + 11.0 * std::sin(std::numbers::pi * static_cast<double>(k) / 22.0));
        }
    }

    // In-place iterative radix-2 transform of 512 points.
    void fft(std::array<std::complex<float>, kFftSize>& x) const {
        // A pair is swapped once, when i is the smaller index; without the test the second visit
        // would undo the swap.
        for (std::size_t i = 0; i < kFftSize; ++i)
            if (i < reversed[i]) std::swap(x[i], x[reversed[i]]);
        // Each pass joins blocks of len / 2 into blocks of len. The table holds the factors of the
        // full 512 points, so shorter passes step through it by stride: 256 for len 2, 1 for len
        // 512.
        for (std::size_t len = 2; len <= kFftSize; len <<= 1) {
            const std::size_t half = len / 2, stride = kFftSize / len;
            for (std::size_t start = 0; start < kFftSize; start += len)
                for (std::size_t k = 0; k < half; ++k) {
                    const std::complex<float> t = twiddle[k * stride] * x[start + k + half];
                    // The upper half is written first because it still needs the old x[start + k].
                    x[start + k + half] = x[start + k] - t;
                    x[start + k] += t;
                }
        }
    }
};

std::string exit_text(const process::ExitStatus& status) {
    if (auto code = status.code()) return "exit status: " + std::to_string(*code);
    return "signal: " + std::to_string(status.signal().value_or(0));
}

// The PCM of one range: the whole standard output of one ffmpeg child.
Result<std::vector<std::uint8_t>> decode_pcm(const fs::path& proxy, std::int64_t start_ms, std::int64_t length_ms) {
    process::Command command(config::assets::bin("ffmpeg"),
                             clients::ffmpeg::audio_pcm_stream_range_args(proxy.string(),
                                                                          static_cast<double>(start_ms) / 1000.0,
                                                                          static_cast<double>(length_ms) / 1000.0));
    command.stdout_mode = process::Stdio::Pipe;
    command.stderr_mode = process::Stdio::Null;
    auto spawned = process::GUARD().spawn(std::move(command));
    if (!spawned)
        return unexpected(Error::active_speaker("ASD audio ffmpeg failed to run: " + spawned.error().technical_text()));
    process::GuardedChild child = std::move(*spawned);
    std::optional<process::UniqueFd> out = child.take_stdout();
    if (!out) {
        child.kill();
        (void)child.wait();
        return unexpected(Error::active_speaker("ASD audio ffmpeg had no stdout"));
    }
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, 1 << 16> block{};
    for (;;) {
        const ssize_t n = ::read(out->get(), block.data(), block.size());
        if (n > 0) {
            bytes.insert(bytes.end(), block.begin(), block.begin() + n);
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        // Taken before kill and wait, which may change errno.
        const std::string reason = std::strerror(errno);
        child.kill();
        (void)child.wait();
        return unexpected(Error::active_speaker("ASD audio ffmpeg stream failed: " + reason));
    }
    // The output is read to its end before the wait, since a child blocked on a full pipe would
    // not exit. The bytes count only after a successful exit status, because a decoder that fails
    // midway also ends the stream.
    out->reset();
    auto status = child.wait();
    if (!status)
        return unexpected(Error::active_speaker("waiting on ASD audio ffmpeg failed: " + status.error().technical_text()));
    if (!status->success()) return unexpected(Error::active_speaker("ASD audio ffmpeg exited with " + exit_text(*status)));
    return bytes;
}

}  // namespace

std::size_t frame_count(std::size_t n) {
    if (n == 0) return 0;
    if (n <= kFrameLength) return 1;
    // Rounds up over the samples past 400: 400 give 1 frame, 401 to 560 give 2, 561 give 3.
    return 1 + (n - kFrameLength + kFrameShift - 1) / kFrameShift;
}

std::array<std::size_t, kFilters + 2> filter_edges() {
    std::array<std::size_t, kFilters + 2> edges{};
    for (std::size_t p = 0; p < edges.size(); ++p) {
        // Edges are evenly spaced on the mel scale, then turned back into Hz and bins. For p = 1
        // that is 105.2 mel, 68.5 Hz and bin 2; p = 27 is 8,000 Hz, where 256.5 rounds down to
        // 256, the last bin.
        const double mel = static_cast<double>(p) * kMelOf8k / 27.0;
        const double hz = 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0);
        edges[p] = static_cast<std::size_t>(std::floor(513.0 * hz / 16000.0));
    }
    return edges;
}

namespace {

// Walks the frames of the samples: for each, the log energy and the 26 log
// filter energies.
template <class Visit>
void each_frame(std::span<const float> samples, const Visit& visit) {
    const std::size_t n = samples.size();
    if (n == 0) return;
    // Built on the first call that has samples. As this is a template, log_mel and mfcc each have
    // their own instance.
    static const Tables tables;  // immutable once built; shared by every thread

    std::vector<float> emphasised(n);
    emphasised[0] = samples[0];
    // Runs over the whole stretch before it is cut into frames, so a later frame's first sample
    // still sees its predecessor. A constant 100 becomes 100, 3, 3 and so on.
    for (std::size_t i = 1; i < n; ++i) emphasised[i] = samples[i] - kPreEmphasis * samples[i - 1];

    const std::size_t frames = frame_count(n);
    std::array<std::complex<float>, kFftSize> x{};
    std::array<float, kBins> power{};
    std::array<float, kFilters> logs{};
    for (std::size_t k = 0; k < frames; ++k) {
        const std::size_t start = k * kFrameShift;
        // A transform takes 512 samples from the frame's start, so neighbours share 352; past the
        // end of the audio it is filled with zeros.
        for (std::size_t i = 0; i < kFftSize; ++i)
            x[i] = {start + i < n ? emphasised[start + i] : 0.0f, 0.0f};
        tables.fft(x);
        float energy = 0.0f;
        for (std::size_t b = 0; b < kBins; ++b) {
            power[b] = std::norm(x[b]) / static_cast<float>(kFftSize);
            energy += power[b];
        }
        for (std::size_t j = 0; j < kFilters; ++j) {
            float sum = 0.0f;
            const std::vector<float>& w = tables.weights[j];
            for (std::size_t i = 0; i < w.size(); ++i) sum += w[i] * power[tables.first[j] + i];
            logs[j] = std::log(std::max(sum, kLogFloor));
        }
        visit(k, std::log(std::max(energy, kLogFloor)), logs, tables);
    }
}

}  // namespace

std::vector<std::array<float, kFilters>> log_mel(std::span<const float> samples) {
    std::vector<std::array<float, kFilters>> out;
    each_frame(samples, [&](std::size_t, float, const std::array<float, kFilters>& logs, const Tables&) {
        out.push_back(logs);
    });
    return out;
}

std::vector<float> mfcc(std::span<const float> samples) {
    std::vector<float> out(frame_count(samples.size()) * kCoefficients);
    each_frame(samples, [&](std::size_t k, float log_energy, const std::array<float, kFilters>& logs,
                            const Tables& tables) {
        float* frame = out.data() + k * kCoefficients;
        frame[0] = log_energy;
        // Coefficient 0 is not computed, since the log energy takes its place.
        for (std::size_t c = 1; c < kCoefficients; ++c) {
            float sum = 0.0f;
            for (std::size_t i = 0; i < kFilters; ++i) sum += logs[i] * tables.dct[c][i];
            frame[c] = sum * tables.lifter[c];
        }
    });
    return out;
}

Result<Mfcc> Mfcc::from_proxy_ranges(const fs::path& proxy, const std::vector<domain::TimeRange>& ranges,
                                     std::int64_t duration_ms) {
    Mfcc result;
    for (const domain::TimeRange& range : chunking::decode_ranges(ranges, 1000, 500, duration_ms)) {
        // Rounds the start down to a whole 10 ms so that the span's first frame falls exactly on
        // first_frame: 1,237 ms is decoded from 1,230 and numbered 123. The length grows by the
        // same 7 ms, which keeps the end in place.
        const std::int64_t aligned = range.start_ms - range.start_ms % 10;
        const std::vector<std::uint8_t> pcm = TRY(decode_pcm(proxy, aligned, range.end_ms - aligned));
        std::vector<float> samples(pcm.size() / 2);
        // Two bytes, low one first, make a signed sample: 0x34 0x12 is 4,660 and 0x00 0x80 is
        // -32,768. An odd last byte is dropped.
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<float>(static_cast<std::int16_t>(
                static_cast<std::uint16_t>(pcm[2 * i]) | static_cast<std::uint16_t>(pcm[2 * i + 1] << 8)));
        result.spans.push_back({mfcc(samples), static_cast<std::uint64_t>(range.start_ms / 10)});
    }
    return result;
}

Result<Mfcc> Mfcc::from_wav(const fs::path& wav_path) {
    auto reader = wav::Reader::open(wav_path);
    if (!reader) return unexpected(Error::active_speaker("failed to open audio WAV: " + reader.error()));
    const wav::Format format = reader->format();
    // Integer samples back to their integer values, floats to the 16-bit scale.
    const float scale = format.kind == wav::SampleKind::Int
                            ? std::ldexp(1.0f, static_cast<int>(format.bits_per_sample) - 1)
                            : 32768.0f;
    const std::size_t channels = std::max<std::size_t>(format.channels, 1);
    std::vector<float> mono;
    mono.reserve(reader->declared_samples() / channels);
    std::vector<float> block(1 << 16);
    // Kept outside the read loop because a block may end between the channels of one sample: with
    // 3 channels, 65,536 values leave one over for the next block.
    float sum = 0.0f;
    std::size_t gathered = 0;
    while (const std::size_t n = reader->read(block)) {
        for (std::size_t i = 0; i < n; ++i) {
            sum += block[i] * scale;
            if (++gathered < channels) continue;
            mono.push_back(channels == 1 ? sum : sum / static_cast<float>(channels));
            sum = 0.0f;
            gathered = 0;
        }
    }
    // The loop ends when read returns 0; a non-empty error text marks a failure rather than the
    // end of the file.
    if (!reader->error().empty()) return unexpected(Error::active_speaker("WAV decode failed: " + reader->error()));
    if (gathered > 0) mono.push_back(sum / static_cast<float>(channels));
    Mfcc result;
    result.spans.push_back({mfcc(mono), 0});
    return result;
}

}  // namespace vorlane::pipeline::active_speaker::audio
