/*
 * Reads WAV files as float samples. read_header walks the chunks until it knows both the format
 * and the data chunk, and leaves the file at the first sample. Reader depends on that position: it
 * buffers raw bytes from there and decodes them with the function chosen for the format. read_mono
 * drives a Reader to the end and averages each frame's channels into one value. Failures while
 * reading samples end up in the reader's error text, so callers must check it once read returns 0.
 */
#include "pipeline/wav/wav.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace vorlane::pipeline::wav {
namespace {

// Needed by the float decoders, which copy file bytes straight into a float or double. The integer
// decoders assemble their values by shifts.
static_assert(std::endian::native == std::endian::little, "the sample decoders assume a little-endian machine");

// Least amount asked of the file per refill, unless less of the data chunk remains.
constexpr std::size_t kBufferBytes = 1 << 20;

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Each byte is widened before its shift, as shifting a promoted int by 24 could reach the sign
// bit.
std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Reads exactly n bytes: 1 when all came, 0 at the end of the file (also
// inside the n bytes), -1 on a read failure.
int read_exact(std::FILE* file, void* out, std::size_t n) {
    if (n == 0) return 1;
    if (std::fread(out, 1, n, file) == n) return 1;
    return std::ferror(file) ? -1 : 0;
}

// Must be called right after the failing call, before another one changes errno.
std::string system_text() { return std::strerror(errno); }

// 8-bit samples are unsigned with silence at 128: 0 gives -1.0 and 255 gives about 0.992.
float decode_u8(const std::uint8_t* p) { return static_cast<float>(static_cast<int>(p[0]) - 128) / 128.0f; }
float decode_i16(const std::uint8_t* p) {
    return static_cast<float>(static_cast<std::int16_t>(u16(p))) / 32768.0f;
}
float decode_i24(const std::uint8_t* p) {
    const std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) |
                                                     (static_cast<std::uint32_t>(p[1]) << 8) |
                                                     (static_cast<std::uint32_t>(p[2]) << 16));
    // Extends the sign from bit 23. For 0xFFFFFF the xor gives 0x7FFFFF, and subtracting 0x800000
    // gives -1.
    return static_cast<float>((v ^ 0x800000) - 0x800000) / 8388608.0f;
}
float decode_i32(const std::uint8_t* p) {
    // Divided as a double, so rounding to float happens once, at the end.
    return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u32(p))) / 2147483648.0);
}
float decode_f32(const std::uint8_t* p) {
    float v;
    // Copied instead of cast, since p may not be aligned for a float.
    std::memcpy(&v, p, sizeof v);
    return v;
}
float decode_f64(const std::uint8_t* p) {
    double v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<float>(v);
}

using Decoder = float (*)(const std::uint8_t*);

// The fallbacks to 32 bits rely on read_fmt having refused other widths.
Decoder decoder_for(const Format& f) {
    if (f.kind == SampleKind::Float) return f.bits_per_sample == 64 ? decode_f64 : decode_f32;
    switch (f.bits_per_sample) {
        case 8: return decode_u8;
        case 16: return decode_i16;
        case 24: return decode_i24;
        default: return decode_i32;
    }
}

// Reads the "fmt " chunk body of `size` bytes (the position is after its
// chunk header) and leaves the position after the body.
WavResult<Format> read_fmt(std::FILE* file, std::uint32_t size) {
    if (size < 16) return unexpected(std::string("fmt chunk too short"));
    std::uint8_t body[40] = {};
    // The 40 bytes reach past the sub-format tag at offset 24; anything longer is skipped below so
    // that the next chunk header is read from the right place.
    const std::uint32_t take = std::min<std::uint32_t>(size, sizeof body);
    const int got = read_exact(file, body, take);
    if (got < 0) return unexpected(system_text());
    if (got == 0) return unexpected(std::string(kTruncatedHeader));
    if (size > take && ::fseeko(file, static_cast<off_t>(size - take), SEEK_CUR) != 0)
        return unexpected(system_text());

    Format f;
    f.format_tag = u16(body);
    f.channels = u16(body + 2);
    f.sample_rate = u32(body + 4);
    f.bits_per_sample = u16(body + 14);
    // format_tag keeps the value stored in the file, while this copy is replaced by the
    // sub-format's tag and decides the sample kind.
    std::uint16_t tag = f.format_tag;
    if (tag == kFormatExtensible) {
        // cbSize, valid bits, channel mask, then the sub-format GUID whose
        // first two bytes are the plain format tag.
        if (size < 40) return unexpected(std::string("extensible fmt chunk too short"));
        tag = u16(body + 24);
    }
    if (tag == kFormatPcm) {
        f.kind = SampleKind::Int;
        if (f.bits_per_sample != 8 && f.bits_per_sample != 16 && f.bits_per_sample != 24 && f.bits_per_sample != 32)
            return unexpected("unsupported sample width: " + std::to_string(f.bits_per_sample) + "-bit integer");
    } else if (tag == kFormatFloat) {
        f.kind = SampleKind::Float;
        if (f.bits_per_sample != 32 && f.bits_per_sample != 64)
            return unexpected("unsupported sample width: " + std::to_string(f.bits_per_sample) + "-bit float");
    } else {
        return unexpected("unsupported WAV format tag " + std::to_string(tag));
    }
    return f;
}

}  // namespace

WavResult<Header> read_header(std::FILE* file, OpenOptions options) {
    struct stat info {};
    // When the size cannot be found, the largest value lets the bounds checks below pass.
    const std::uint64_t file_size =
        ::fstat(::fileno(file), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : UINT64_MAX;

    std::uint8_t riff[12];
    int got = read_exact(file, riff, sizeof riff);
    if (got < 0) return unexpected(system_text());
    if (got == 0) return unexpected(std::string(kTruncatedHeader));
    // Bytes 4 to 7, the RIFF size, are not looked at.
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return unexpected(std::string(kNotWave));

    std::optional<Format> format;
    std::optional<Header> data;  // a data chunk met before the format
    for (;;) {
        std::uint8_t chunk[8];
        got = read_exact(file, chunk, sizeof chunk);
        if (got < 0) return unexpected(system_text());
        if (got == 0) return unexpected(std::string(kTruncatedHeader));
        const std::uint32_t size = u32(chunk + 4);
        const off_t body = ::ftello(file);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            format = TRY(read_fmt(file, size));
            // The samples came first, so their header is completed and the file moved back to
            // them.
            if (data) {
                data->format = *format;
                if (::fseeko(file, static_cast<off_t>(data->data_offset), SEEK_SET) != 0)
                    return unexpected(system_text());
                return *data;
            }
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            const Header header{format.value_or(Format{}), static_cast<std::uint64_t>(body), size};
            // Returned with the file at the first sample. The declared size is not compared with
            // the file here; Reader::read stops at the real end.
            if (format) return header;
            if (options.fmt_before_data) return unexpected(std::string(kDataBeforeFmt));
            data = header;
            // Seeking past the end of a file succeeds, so a chunk that is cut short has to be
            // found by comparing sizes.
            if (static_cast<std::uint64_t>(body) + size > file_size)
                return unexpected(std::string(kTruncatedHeader));
            if (::fseeko(file, static_cast<off_t>(size), SEEK_CUR) != 0) return unexpected(system_text());
        } else {
            if (static_cast<std::uint64_t>(body) + size > file_size)
                return unexpected(std::string(kTruncatedHeader));
            if (::fseeko(file, static_cast<off_t>(size), SEEK_CUR) != 0) return unexpected(system_text());
        }
        // RIFF chunks are padded to an even length and the pad byte is not part of the size: a
        // chunk of 5 bytes takes up 6. Without this step the next header would be read one byte
        // early.
        if (size % 2 == 1) {
            if (static_cast<std::uint64_t>(body) + size + 1 > file_size)
                return unexpected(std::string(kTruncatedHeader));
            if (::fseeko(file, 1, SEEK_CUR) != 0) return unexpected(system_text());
        }
    }
}

WavResult<Reader> Reader::open(const fs::path& path, OpenOptions options) {
    std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
    if (!file) return unexpected(path.string() + ": " + system_text() + " (os error " + std::to_string(errno) + ")");
    // On failure the unique_ptr closes the file.
    const Header header = TRY(read_header(file.get(), options));
    return Reader(std::move(file), header);
}

// Counts the samples of all channels together, from the header alone: 176,400 bytes of 16-bit data
// are 88,200 samples, or 44,100 stereo frames.
std::uint64_t Reader::declared_samples() const {
    return header_.data_size / std::max<std::uint16_t>(header_.format.bits_per_sample / 8, 1);
}

// Fills out with interleaved samples. raw_ holds bytes not yet decoded from pos_ on, and
// remaining_ the part of the data chunk still to be fetched. The result is shorter than out only
// at the end of the data or after a failure, and an incomplete last sample is not delivered.
std::size_t Reader::read(std::span<float> out) {
    const std::size_t width = header_.format.bits_per_sample / 8;
    const Decoder decode = decoder_for(header_.format);
    std::size_t produced = 0;
    std::size_t& pos = pos_;
    while (produced < out.size()) {
        if (raw_.size() - pos < width) {
            // Keep the partial sample, top up from the file.
            raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(pos));
            pos = 0;
            const std::size_t have = raw_.size();
            // Capped by remaining_, so that chunks after the data are not decoded as sound.
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(remaining_, std::max(kBufferBytes, (out.size() - produced) * width)));
            if (want == 0) break;
            raw_.resize(have + want);
            const std::size_t got = std::fread(raw_.data() + have, 1, want, file_.get());
            raw_.resize(have + got);
            remaining_ -= got;
            // Clearing remaining_ makes later calls stop without touching the file again. At a
            // plain end of file error_ is left as it was.
            if (got == 0) {
                if (std::ferror(file_.get())) error_ = system_text();
                remaining_ = 0;
                break;
            }
            // A short read may still not complete a sample, so the check above runs again.
            continue;
        }
        const std::size_t n = std::min(out.size() - produced, (raw_.size() - pos) / width);
        const std::uint8_t* p = raw_.data() + pos;
        for (std::size_t i = 0; i < n; ++i, p += width) out[produced + i] = decode(p);
        produced += n;
        pos += n * width;
    }
    return produced;
}

WavResult<MonoSamples> read_mono(const fs::path& path) {
    Reader reader = TRY(Reader::open(path));
    const std::size_t channels = std::max<std::uint16_t>(reader.format().channels, 1);
    // Keeps the file's own channel count, although the samples are mixed down to one.
    MonoSamples mono{{}, reader.format().sample_rate, reader.format().channels};

    struct stat info {};
    std::uint64_t cap = reader.declared_samples();
    // The header may declare more data than the file holds; the smaller figure keeps the
    // reservation in proportion to the file.
    if (::stat(path.c_str(), &info) == 0)
        cap = std::min<std::uint64_t>(cap, static_cast<std::uint64_t>(info.st_size) /
                                               std::max<std::size_t>(reader.format().bits_per_sample / 8, 1));
    constexpr std::size_t kBlock = 1 << 16;
    // Room for the samples and one block of slack, so that reading into the
    // result never moves it.
    mono.samples.reserve(static_cast<std::size_t>(cap / channels + 1) + kBlock);

    if (channels == 1) {
        // Decoded straight into the result.
        for (;;) {
            const std::size_t at = mono.samples.size();
            mono.samples.resize(at + kBlock);
            const std::size_t n = reader.read(std::span<float>(mono.samples.data() + at, kBlock));
            // Drops the part of the block that was not filled; the last round reads 0 and restores
            // the old length.
            mono.samples.resize(at + n);
            if (n == 0) break;
        }
        // A failed read looks like the end of the data in the loop, so it is told apart here and
        // the partial result is discarded.
        if (!reader.error().empty()) return unexpected(reader.error());
        return mono;
    }
    std::vector<float> block(kBlock);
    // Both carry over from block to block, because a frame may straddle two: with 6 channels a
    // block of 65,536 samples ends 4 samples into a frame.
    double sum = 0;
    std::size_t count = 0;
    while (const std::size_t n = reader.read(block)) {
        for (std::size_t i = 0; i < n; ++i) {
            sum += block[i];
            if (++count == channels) {
                mono.samples.push_back(static_cast<float>(sum / static_cast<double>(channels)));
                sum = 0;
                count = 0;
            }
        }
    }
    // An incomplete last frame is averaged over the samples it has, not over the channel count.
    if (count > 0) mono.samples.push_back(static_cast<float>(sum / static_cast<double>(count)));
    if (!reader.error().empty()) return unexpected(reader.error());
    return mono;
}

}  // namespace vorlane::pipeline::wav
