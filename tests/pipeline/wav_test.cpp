// The WAV reader over files the test writes byte by byte.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "pipeline/wav/wav.h"
#include "support/testkit.h"

namespace vorlane::pipeline::wav {
namespace {

// Least significant byte first, the byte order of numbers in a WAV file: le(0x4000, 2) gives 00
// 40. Bits above the requested width are dropped, and bytes may be at most 8, because shifting a
// 64-bit value further is undefined.
std::string le(std::uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

std::string chunk(const std::string& id, const std::string& body, bool pad = true) {
    // The size field counts the body without its pad byte: "odd" is stored with size 3 but takes 4
    // bytes, so a reader has to skip one byte more than declared. With pad false the chunk ends
    // where that byte would be.
    std::string out = id + le(body.size(), 4) + body;
    if (pad && body.size() % 2 == 1) out.push_back('\0');
    return out;
}

std::string fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                     std::uint16_t sub_tag = 0) {
    const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
    std::string body = le(tag, 2) + le(channels, 2) + le(rate, 4) + le(rate * align, 4) + le(align, 2) + le(bits, 2);
    // The extension brings the body from 16 to 40 bytes. The explicit length 14 is needed because
    // the GUID tail contains zero bytes, at which a plain literal would end.
    if (tag == kFormatExtensible) {
        // cbSize 22, valid bits, channel mask, sub-format GUID (tag + fixed tail).
        body += le(22, 2) + le(bits, 2) + le(0x4, 4) + le(sub_tag, 2) +
                std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    return body;
}

std::string riff(const std::string& chunks) { return "RIFF" + le(4 + chunks.size(), 4) + "WAVE" + chunks; }

class Wav : public ::testing::Test {
protected:
    fs::path write(const std::string& bytes) {
        // A new number for each call keeps the earlier files of a test intact.
        const fs::path path = dir_ / ("f" + std::to_string(++n_) + ".wav");
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::vector<float> all(const fs::path& path, OpenOptions options = {}) {
        auto reader = Reader::open(path, options);
        // EXPECT instead of ASSERT, because the ASSERT macros return without a value and this
        // helper returns samples; hence the separate return after a failed open.
        EXPECT_TRUE(reader) << reader.error();
        if (!reader) return {};
        std::vector<float> out, block(3);  // a small block crosses sample boundaries
        while (std::size_t n = reader->read(block)) out.insert(out.end(), block.begin(), block.begin() + n);
        return out;
    }
    std::string open_error(const std::string& bytes, OpenOptions options = {}) {
        auto reader = Reader::open(write(bytes), options);
        return reader ? "(opened)" : reader.error();
    }

    test::TempDir dir_{"vorlane-wav"};
    int n_ = 0;
};

// Integer samples are divided by half their range, so the lowest value gives exactly -1 and the
// highest stays just under 1. The expected values are exact in a float, which allows comparing
// with ==.
TEST_F(Wav, DecodesEverySampleFormat) {
    struct Case {
        const char* name;
        std::uint16_t tag, bits, sub_tag;
        std::string data;
        std::vector<float> expected;
    };
    // The -1.5 shows that float samples outside -1 to 1 come through unclamped.
    float f32[] = {0.25f, -1.5f};
    double f64[] = {0.125, -0.75};
    std::string f32_bytes(reinterpret_cast<const char*>(f32), sizeof f32);
    std::string f64_bytes(reinterpret_cast<const char*>(f64), sizeof f64);
    // 8-bit samples are unsigned around 128: 0x80 is 0 and 0xFF is (255 - 128) / 128. The wider
    // integers are signed: 0xFFFF is -1 and becomes -1 / 32768. Data of odd length, such as the
    // three u8 samples, also gets a pad byte that must not come back as a sample.
    for (const Case& c : std::vector<Case>{
             {"u8", kFormatPcm, 8, 0, std::string("\x00\x80\xFF", 3), {-1.0f, 0.0f, 127.0f / 128}},
             {"s16", kFormatPcm, 16, 0, le(0x8000, 2) + le(0x4000, 2) + le(0xFFFF, 2), {-1.0f, 0.5f, -1.0f / 32768}},
             {"s24", kFormatPcm, 24, 0, le(0x800000, 3) + le(0x400000, 3) + le(0xFFFFFF, 3),
              {-1.0f, 0.5f, -1.0f / 8388608}},
             {"s32", kFormatPcm, 32, 0, le(0x80000000u, 4) + le(0x40000000, 4), {-1.0f, 0.5f}},
             {"f32", kFormatFloat, 32, 0, f32_bytes, {0.25f, -1.5f}},
             {"f64", kFormatFloat, 64, 0, f64_bytes, {0.125f, -0.75f}},
             {"ext s24", kFormatExtensible, 24, kFormatPcm, le(0x400000, 3), {0.5f}},
             {"ext f32", kFormatExtensible, 32, kFormatFloat, f32_bytes, {0.25f, -1.5f}},
         }) {
        const fs::path path = write(riff(chunk("fmt ", fmt_body(c.tag, 1, 16000, c.bits, c.sub_tag)) +
                                         chunk("data", c.data)));
        EXPECT_EQ(all(path), c.expected) << c.name;
        auto reader = Reader::open(path);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->format().sample_rate, 16000u);
        // Under the extensible tag the kind follows from the sub-format.
        EXPECT_EQ(reader->format().kind, c.tag == kFormatFloat || c.sub_tag == kFormatFloat ? SampleKind::Float
                                                                                              : SampleKind::Int);
    }
}

TEST_F(Wav, WalksChunksInAnyOrder) {
    const std::string fmt = chunk("fmt ", fmt_body(kFormatPcm, 1, 8000, 16));
    const std::string data = chunk("data", le(0x4000, 2) + le(0xC000, 2));
    const std::string list = chunk("LIST", "odd");  // 3 bytes and a pad byte
    const std::vector<float> expected{0.5f, -0.5f};

    EXPECT_EQ(all(write(riff(list + fmt + data))), expected) << "odd chunk and its pad byte before fmt";
    EXPECT_EQ(all(write(riff(fmt + list + chunk("fact", le(2, 4)) + data))), expected);
    EXPECT_EQ(all(write(riff(data + list + fmt))), expected) << "data first: found by seeking back";
    // The option turns the order accepted above into an error.
    EXPECT_EQ(open_error(riff(data + fmt), {.fmt_before_data = true}), kDataBeforeFmt);

    // A longer fmt chunk (cbSize 0) is skipped to its end.
    EXPECT_EQ(all(write(riff(chunk("fmt ", fmt_body(kFormatPcm, 1, 8000, 16) + le(0, 2)) + data))), expected);
}

TEST_F(Wav, RefusesWhatItCannotRead) {
    const std::string fmt = chunk("fmt ", fmt_body(kFormatPcm, 1, 8000, 16));
    EXPECT_EQ(open_error("RIFX" + le(4, 4) + "WAVE"), kNotWave);
    EXPECT_EQ(open_error("RIFF" + le(4, 4) + "AVI "), kNotWave);
    EXPECT_EQ(open_error("RIFF"), kTruncatedHeader);
    EXPECT_EQ(open_error(riff(fmt)), kTruncatedHeader) << "no data chunk";
    EXPECT_EQ(open_error(riff(chunk("LIST", "abc", false))), kTruncatedHeader) << "pad byte missing at the end";
    EXPECT_EQ(open_error(riff("fmt " + le(16, 4) + "abcd")), kTruncatedHeader);
    EXPECT_EQ(open_error(riff(chunk("fmt ", fmt_body(2, 1, 8000, 4)) + chunk("data", "ab"))),
              "unsupported WAV format tag 2");
    // The width is judged together with the kind of sample: 16 bits are accepted as integers in
    // the format table, but refused as float below.
    EXPECT_EQ(open_error(riff(chunk("fmt ", fmt_body(kFormatPcm, 1, 8000, 12)) + chunk("data", "ab"))),
              "unsupported sample width: 12-bit integer");
    EXPECT_EQ(open_error(riff(chunk("fmt ", fmt_body(kFormatFloat, 1, 8000, 16)) + chunk("data", "ab"))),
              "unsupported sample width: 16-bit float");
    auto missing = Reader::open(dir_ / "none.wav");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("none.wav"), std::string::npos);
    // Error 2 is ENOENT on Linux, so the message carries both the path and the system's reason.
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos);
}

TEST_F(Wav, ShortDataEndsAtTheFileAndDropsAPartialSample) {
    // Declared 100 bytes, 5 present: two samples, the fifth byte dropped.
    const std::string bytes = riff(chunk("fmt ", fmt_body(kFormatPcm, 1, 8000, 16))) + "data" + le(100, 4) +
                              le(0x4000, 2) + le(0x2000, 2) + "x";
    // riff() wraps only the fmt chunk here, so the RIFF size ends before the data chunk, and the
    // reader still has to find it. 0x2000 is 8192 / 32768 = 0.25.
    EXPECT_EQ(all(write(bytes)), (std::vector<float>{0.5f, 0.25f}));
    // Declared shorter than the file: bytes after the chunk are not samples.
    const std::string trailing = riff(chunk("fmt ", fmt_body(kFormatPcm, 1, 8000, 16)) + chunk("data", le(0x4000, 2)) +
                                      chunk("LIST", "info"));
    // Reading on to the end of the file would turn the 12 bytes of the LIST chunk into six more
    // samples.
    EXPECT_EQ(all(write(trailing)), (std::vector<float>{0.5f}));
}

TEST_F(Wav, MonoIsTheMeanOfEachFrame) {
    // Three channels, two full frames and one value of a third frame.
    std::string data;
    // The cast wraps negative values to two's complement: -0x4000 is stored as 0xC000 and reads
    // back as -0.5.
    for (int v : {0x4000, 0x2000, 0, -0x4000, 0x4000, 0x1000, 0x2000}) data += le(static_cast<std::uint16_t>(v), 2);
    const fs::path path = write(riff(chunk("fmt ", fmt_body(kFormatPcm, 3, 44100, 16)) + chunk("data", data)));
    auto mono = read_mono(path);
    ASSERT_TRUE(mono) << mono.error();
    EXPECT_EQ(mono->sample_rate, 44100u);
    // This is the channel count of the file, although samples holds one value per frame.
    EXPECT_EQ(mono->channels, 3);
    ASSERT_EQ(mono->samples.size(), 3u);
    EXPECT_FLOAT_EQ(mono->samples[0], 0.25f);
    EXPECT_FLOAT_EQ(mono->samples[1], (-0.5f + 0.5f + 0.125f) / 3);
    // The lone 0x2000 is 0.25 divided by 1; dividing by the channel count would give about 0.083.
    EXPECT_FLOAT_EQ(mono->samples[2], 0.25f) << "the incomplete frame is averaged over what it has";
}

TEST_F(Wav, ReadsWhatFfmpegWrites) {
    const fs::path src = test::make_media({.seconds = 0.5, .video = false, .container = "wav"});
    const fs::path out = dir_ / "s24.wav";
    auto run = test::run_command({"ffmpeg", "-v", "error", "-y", "-i", src.string(), "-ac", "2", "-ar", "16000",
                                  "-c:a", "pcm_s24le", out.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto mono = read_mono(out);
    ASSERT_TRUE(mono) << mono.error();
    EXPECT_EQ(mono->sample_rate, 16000u);
    EXPECT_EQ(mono->channels, 2);
    // Half a second at 16000 Hz is 8000 frames, and the margin of 16 is one millisecond.
    EXPECT_NEAR(static_cast<double>(mono->samples.size()), 8000.0, 16.0);
    float peak = 0;
    for (float s : mono->samples) peak = std::max(peak, std::abs(s));
    // Rules out a file decoded as silence. The upper bound holds because neither 24-bit samples
    // nor their mean can leave the range -1 to 1.
    EXPECT_GT(peak, 0.01f);
    EXPECT_LE(peak, 1.0f);
}

}  // namespace
}  // namespace vorlane::pipeline::wav
