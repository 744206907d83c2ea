#pragma once
// Our WAV reader, shared by the stages that read speech and loudness files.
//
// Reads RIFF/WAVE files with their chunks in any order (unknown chunks and
// their pad bytes skipped), PCM integer samples of 8 (unsigned), 16, 24 and
// 32 bits, IEEE floats of 32 and 64 bits, and WAVE_FORMAT_EXTENSIBLE headers
// whose sub-format is PCM or float. Samples come out as floats, channels
// interleaved: integers divided by 2^(bits - 1) of their container (8-bit
// values first centred on 128), floats as stored. Reading streams through a
// buffer, so a file of an hour costs no more memory than the caller's own.
//
//   auto reader = wav::Reader::open(path);
//   if (!reader) return unexpected(Error::peaks("failed to open WAV: " + reader.error()));
//   std::vector<float> block(65536);
//   while (std::size_t n = reader->read(block)) ...
//
// Errors are plain texts; each caller puts them inside its own error
// ("failed to open WAV: {}").

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace vorlane::pipeline::wav {

namespace fs = std::filesystem;

template <class T>
using WavResult = Expected<T, std::string>;

// The header texts, fixed because callers report them.
inline constexpr const char* kNotWave = "not a RIFF/WAVE file";
inline constexpr const char* kDataBeforeFmt = "data chunk before fmt";
inline constexpr const char* kTruncatedHeader = "WAV truncated in header";

inline constexpr std::uint16_t kFormatPcm = 1;
inline constexpr std::uint16_t kFormatFloat = 3;
inline constexpr std::uint16_t kFormatExtensible = 0xFFFE;

enum class SampleKind : std::uint8_t { Int, Float };

struct Format {
    std::uint16_t format_tag = 0;       // as written in "fmt " (1, 3 or 0xFFFE)
    SampleKind kind = SampleKind::Int;  // resolved, also through the extensible sub-format
    std::uint16_t channels = 0;         // as written; may be 0
    std::uint32_t sample_rate = 0;
    std::uint16_t bits_per_sample = 0;  // the container width of one sample
};

struct Header {
    Format format;
    std::uint64_t data_offset = 0;  // of the first sample byte
    std::uint64_t data_size = 0;    // as declared; the file may end earlier
};

struct OpenOptions {
    // Refuse a "data" chunk that comes before "fmt " (kDataBeforeFmt)
    // instead of looking past it for the format.
    bool fmt_before_data = false;
};

// Reads and checks the header of an open file, leaving the position at the
// first sample byte. Errors: kNotWave, kDataBeforeFmt (with the option),
// kTruncatedHeader (the file ends inside the header or before a "data"
// chunk), a read failure's system text, or an unsupported format ("unsupported
// WAV format tag N", "unsupported sample width: N-bit integer" / "N-bit
// float").
WavResult<Header> read_header(std::FILE* file, OpenOptions options = {});

class Reader {
public:
    // Opens the file and reads its header. A file that cannot be opened
    // gives the system's text with the path.
    static WavResult<Reader> open(const fs::path& path, OpenOptions options = {});

    const Format& format() const { return header_.format; }
    const Header& header() const { return header_; }

    // Samples in the data chunk as declared (channels interleaved); the file
    // may hold fewer.
    std::uint64_t declared_samples() const;

    // Fills `out` with the next samples and returns how many; 0 at the end
    // of the data. A partial sample at the end of the file is dropped. A
    // read failure ends the data early and is kept in error().
    std::size_t read(std::span<float> out);

    // The read failure that ended the data, if any.
    const std::string& error() const { return error_; }

private:
    struct Closer {
        void operator()(std::FILE* f) const {
            if (f) std::fclose(f);
        }
    };
    Reader(std::unique_ptr<std::FILE, Closer> file, Header header)
        : file_(std::move(file)), header_(header), remaining_(header.data_size) {}

    std::unique_ptr<std::FILE, Closer> file_;
    Header header_;
    std::uint64_t remaining_;       // declared data bytes not yet read
    std::vector<std::uint8_t> raw_; // bytes read from the file
    std::size_t pos_ = 0;           // of the first byte of raw_ not yet decoded
    std::string error_;
};

// The whole file as one channel: each frame becomes the mean of its channel
// values (a last incomplete frame is averaged over the values it has).
struct MonoSamples {
    std::vector<float> samples;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
};
WavResult<MonoSamples> read_mono(const fs::path& path);

}  // namespace vorlane::pipeline::wav
