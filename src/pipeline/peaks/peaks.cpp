/*
 * Reduces a WAV file to one peak and one loudness level per time window, and serves that envelope
 * to its users. compute_envelope streams samples through a Folder, which averages the channels of
 * each frame and closes a window whenever enough frames have come in. detect_silence works on the
 * levels and downsample_window on the peaks. The artifact functions store both series as 16-bit
 * integers, so a decoded envelope is slightly rounded.
 */
#include "pipeline/peaks/peaks.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "config/artifacts.h"
#include "pipeline/wav/wav.h"

namespace vorlane::pipeline::peaks {

Folder::Folder(std::uint64_t channels, std::uint64_t window_frames, std::uint64_t total_frames,
               events::pipeline::ProgressFn progress)
    : progress_(std::move(progress)),
      channels_(std::max<std::uint64_t>(channels, 1)),
      window_frames_(std::max<std::uint64_t>(window_frames, 1)),
      total_frames_(std::max<std::uint64_t>(total_frames, 1)) {
    // One more than the full windows, for a shorter last one.
    const std::uint64_t capacity = total_frames_ / window_frames_ + 1;
    peaks_.reserve(capacity);
    db_.reserve(capacity);
}

// Completes one frame: the channel mean feeds both the window's peak and its sum of squares.
// Opposite signals in two channels cancel out, so 0.5 and -0.5 count as 0.
void Folder::fold_frame() {
    const float v = frame_sum_ / static_cast<float>(channels_);
    frame_sum_ = 0.0f;
    channel_count_ = 0;
    window_peak_ = std::max(window_peak_, std::fabs(v));
    sum_squares_ += static_cast<double>(v) * static_cast<double>(v);
    ++window_count_;
    ++frames_done_;
    if (window_count_ < window_frames_) return;
    close_window();
    const double p = static_cast<double>(frames_done_) / static_cast<double>(total_frames_);
    // Reports come at window ends and after at least one more hundredth of the total, which keeps
    // callbacks few on long files.
    if (p - last_progress_ >= 0.01) {
        // Capped because the total is what the caller declared, and more frames than that may
        // arrive.
        if (progress_) progress_(std::min(p, 1.0));
        last_progress_ = p;
    }
}

// Needs at least one frame in the window, since the count is the divisor; both callers see to
// that.
void Folder::close_window() {
    peaks_.push_back(std::min(window_peak_, 1.0f));
    const double mean = sum_squares_ / static_cast<double>(window_count_);
    float level = kFloorDb;
    // The logarithm of 0 has no finite value, so pure silence keeps the floor. A steady 0.1 has a
    // mean square of 0.01, a root of 0.1 and so a level of -20 dB.
    if (mean > 0.0) level = std::max(static_cast<float>(20.0 * std::log10(std::sqrt(mean))), kFloorDb);
    db_.push_back(level);
    window_peak_ = 0.0f;
    sum_squares_ = 0.0;
    window_count_ = 0;
}

// Closes a last, shorter window, averaged over its own frame count, then moves both series out;
// the folder is spent afterwards.
std::pair<std::vector<float>, std::vector<float>> Folder::finish() {
    if (window_count_ > 0) close_window();
    if (progress_) progress_(1.0);
    return {std::move(peaks_), std::move(db_)};
}

Result<Envelope> compute_envelope(const fs::path& wav, std::uint32_t window_ms,
                                  const events::pipeline::ProgressFn& progress) {
    auto reader = wav::Reader::open(wav, wav::OpenOptions{.fmt_before_data = true});
    if (!reader) {
        const std::string& text = reader.error();
        const bool header = text == wav::kNotWave || text == wav::kDataBeforeFmt || text == wav::kTruncatedHeader;
        return unexpected(Error::peaks((header ? "failed to read WAV header: " : "failed to open WAV: ") + text));
    }
    const wav::Format& format = reader->format();
    const std::uint64_t channels = std::max<std::uint64_t>(format.channels, 1);
    // Multiplied in 64 bits and rounded down: 44,100 Hz and 50 ms give 2,205 frames. At least 1,
    // so that a window can close.
    const std::uint64_t window_frames =
        std::max<std::uint64_t>(static_cast<std::uint64_t>(format.sample_rate) * window_ms / 1000, 1);
    // The declared count covers all channels, hence the division to get frames.
    const std::uint64_t total_frames = std::max<std::uint64_t>(reader->declared_samples() / channels, 1);

    Folder folder(channels, window_frames, total_frames, progress);
    std::vector<float> block(1 << 16);
    while (const std::size_t n = reader->read(block))
        for (std::size_t i = 0; i < n; ++i) folder.push(block[i]);
    // The loop stops on a read of 0 values; the reader's error text then tells a failure from the
    // end of the data.
    if (!reader->error().empty()) return unexpected(Error::peaks("WAV read failed: " + reader->error()));

    auto [peaks, db] = folder.finish();
    return Envelope{std::move(peaks), std::move(db), format.sample_rate, window_ms};
}

std::vector<domain::peaks::SilenceSpan> detect_silence(const Envelope& envelope) {
    std::vector<domain::peaks::SilenceSpan> spans;
    const std::size_t n = envelope.db.size();
    if (n == 0) return spans;
    // Sorted in a copy, because the runs below need the levels in time order.
    std::vector<float> sorted = envelope.db;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n / 2), sorted.end());
    // The limit follows the recording's own upper median: a median of -30 dB makes everything
    // under -45 dB silent.
    const float threshold = sorted[n / 2] - 15.0f;
    const std::int64_t w = std::max<std::uint32_t>(envelope.window_ms, 1);
    // The 300 ms minimum is rounded up to whole windows: 6 at 50 ms, 5 at 70 ms.
    const std::size_t min_run = std::max<std::size_t>(static_cast<std::size_t>((300 + w - 1) / w), 1);

    std::size_t i = 0;
    while (i < n) {
        // Written as a negation so that a level that is not a number is stepped over too; with a
        // plain >= it would neither advance i nor start a run.
        if (!(envelope.db[i] < threshold)) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && envelope.db[j] < threshold) ++j;
        // j is the first window after the run, so the span's end is exclusive: quiet windows 4 to
        // 9 at 50 ms give 200..500. Shorter runs are dropped.
        if (j - i >= min_run)
            spans.push_back({static_cast<std::int64_t>(i) * w, static_cast<std::int64_t>(j) * w});
        i = j;
    }
    return spans;
}

std::vector<float> downsample_window(const Envelope& envelope, std::int64_t start_ms, std::int64_t end_ms,
                                     std::uint32_t width) {
    const std::int64_t w = std::max<std::uint32_t>(envelope.window_ms, 1);
    const std::int64_t n = static_cast<std::int64_t>(envelope.peaks.size());
    const std::int64_t lo = std::max<std::int64_t>(start_ms, 0) / w;
    // ceil(e / w) for any sign of e, then kept at 0 or above.
    const std::int64_t ceil_end = end_ms >= 0 ? (end_ms + w - 1) / w : -((-end_ms) / w);
    const std::int64_t hi = std::min(n, std::max<std::int64_t>(ceil_end, 0));
    if (hi <= lo || width == 0) return {};
    const std::int64_t c = hi - lo;
    const auto first = envelope.peaks.begin() + lo;
    // With enough columns the peaks go out one to one, so the result can be shorter than width.
    if (static_cast<std::int64_t>(width) >= c) return {first, first + c};

    std::vector<float> out(width);
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(width); ++i) {
        // Each column takes the highest peak of its share, and the shares join without gaps: 10
        // windows in 4 columns are split into 0-1, 2-4, 5-6 and 7-9.
        const std::int64_t a = i * c / width;
        const std::int64_t b = std::min(c, std::max(a + 1, (i + 1) * c / width));
        float best = 0.0f;
        for (std::int64_t k = a; k < b; ++k) best = std::max(best, first[k]);
        out[static_cast<std::size_t>(i)] = best;
    }
    return out;
}

namespace {

// Writes the lowest byte first whatever the machine's byte order: 0x0102 in 2 bytes becomes 02 01.
void put(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reverse of put. The range is not checked here, so callers must know that the bytes exist. The
// cast to unsigned char keeps bytes from 0x80 up from spreading their sign over the higher bits.
std::uint64_t get(std::string_view in, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return v;
}

// Nearest integer, halves away from zero; not a number gives 0.
long quantise(float value, float lo, float hi, float scale) {
    if (std::isnan(value)) return 0;
    return std::lround(static_cast<double>(std::clamp(value, lo, hi)) * scale);
}

}  // namespace

// Layout: magic, version at byte 4, sample rate at 6, window length at 10, count at 14, then all
// peaks followed by all levels. decode_artifact reads these same offsets, so both must change
// together.
std::string encode_artifact(const Envelope& envelope) {
    const std::size_t count = envelope.peaks.size();
    std::string out(kMagic, 4);
    out.reserve(kHeaderBytes + 4 * count);
    put(out, kVersion, 2);
    put(out, envelope.sample_rate, 4);
    put(out, envelope.window_ms, 4);
    put(out, count, 4);
    for (float p : envelope.peaks) put(out, static_cast<std::uint16_t>(quantise(p, 0.0f, 1.0f, 65535.0f)), 2);
    for (std::size_t i = 0; i < count; ++i) {
        // One count serves both series, so missing levels are filled with the floor.
        const float level = i < envelope.db.size() ? envelope.db[i] : kFloorDb;
        // Levels are stored as signed hundredths of a dB: -20.5 becomes -2050. The limit of -327
        // keeps the result within 16 bits.
        put(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(quantise(level, -327.0f, 0.0f, 100.0f))), 2);
    }
    return out;
}

Result<void> write_artifact(const fs::path& path, const Envelope& envelope) {
    return config::artifacts::write_bytes_at(path, encode_artifact(envelope));
}

Result<Envelope> decode_artifact(std::string_view bytes) {
    // The length is tested first, so neither the comparison nor the header fields read past the
    // end.
    if (bytes.size() < kHeaderBytes || std::memcmp(bytes.data(), kMagic, 4) != 0)
        return unexpected(Error::peaks("invalid peaks artifact header"));
    const std::uint64_t version = get(bytes, 4, 2);
    if (version != kVersion)
        return unexpected(Error::peaks("unsupported peaks artifact version " + std::to_string(version)));
    const std::uint64_t count = get(bytes, 14, 4);
    // Four bytes per window, two for the peak and two for the level. Has to precede the resizing,
    // so that a false count cannot cause a huge allocation; extra bytes at the end are ignored.
    if (bytes.size() < kHeaderBytes + 4 * count) return unexpected(Error::peaks("truncated peaks artifact"));

    Envelope env;
    env.sample_rate = static_cast<std::uint32_t>(get(bytes, 6, 4));
    env.window_ms = static_cast<std::uint32_t>(get(bytes, 10, 4));
    env.peaks.resize(count);
    env.db.resize(count);
    const std::size_t levels = kHeaderBytes + 2 * count;
    for (std::size_t i = 0; i < count; ++i) {
        env.peaks[i] = static_cast<float>(get(bytes, kHeaderBytes + 2 * i, 2)) / 65535.0f;
        // Going through int16_t brings the sign back: 63486 is -2050, which gives -20.5 dB.
        env.db[i] = static_cast<float>(static_cast<std::int16_t>(get(bytes, levels + 2 * i, 2))) / 100.0f;
    }
    return env;
}

Result<Envelope> read_artifact(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return unexpected(Error::io(errno, path.string()));
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return unexpected(Error::io(EIO, path.string()));
    return decode_artifact(bytes);
}

}  // namespace vorlane::pipeline::peaks
