// The loudness envelope over generated WAV files, silences, the "peaks.bin"
// format, the stage's two files and the waveform windows.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "config/artifacts.h"
#include "pipeline/peaks/peaks.h"
#include "pipeline/peaks/stage.h"
#include "support/testkit.h"

namespace vorlane::pipeline::peaks {
namespace {

// The stage tests dereference VideoId::parse(kVideo) without checking it, so this must stay an id
// that parse accepts.
constexpr const char* kVideo = "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b";

// Writes the low bytes of v, lowest first, as WAV headers and samples store them; higher bits are
// dropped without an error. le(1000, 2) gives E8 03. bytes must not exceed 8, the width of v.
std::string le(std::uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

// The size field counts the body without the padding byte, while the zero added after an odd body
// keeps the next chunk on an even offset. A 5-byte body is written with size 5 and takes 4 + 4 + 5
// + 1 = 14 bytes.
std::string chunk(const std::string& id, const std::string& body) {
    std::string out = id + le(body.size(), 4) + body;
    if (body.size() % 2 == 1) out.push_back('\0');
    return out;
}

// Plain tags give a 16-byte body. Tag 0xFFFE gives the extensible form of 40 bytes, where the real
// sample format is in sub_tag; the other tags ignore that argument.
std::string fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                std::uint16_t sub_tag = 0) {
    // Bytes in one frame over all channels: 16-bit stereo gives 2 * 16 / 8 = 4, and at 1000 Hz a
    // byte rate of 4000.
    const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
    std::string body = le(tag, 2) + le(channels, 2) + le(rate, 4) + le(rate * align, 4) + le(align, 2) + le(bits, 2);
    // The 22 is the size of what follows it: 2 bytes of valid bits, 4 of channel mask, 2 of
    // sub_tag and 14 that complete the sub-format id. The literal needs its explicit length
    // because it holds zero bytes, at which a plain C string would end.
    if (tag == 0xFFFE)
        body += le(22, 2) + le(bits, 2) + le(0x4, 4) + le(sub_tag, 2) +
                std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    return chunk("fmt ", body);
}

// The RIFF size leaves out its own 8 bytes of id and size but counts the 4 of "WAVE", hence 4 +
// chunks.size().
std::string riff(const std::string& chunks) { return "RIFF" + le(4 + chunks.size(), 4) + "WAVE" + chunks; }

// Sample bytes of a value in -1..1 for each stored format.
std::string pcm16(const std::vector<double>& v) {
    std::string out;
    // Scaling by 32767 keeps both ends inside 16 bits: 0.25 becomes 8192 and -1 becomes -32767.
    // The value -32768 can't come from here, so a test that needs it patches the bytes itself.
    // Inputs must lie in -1..1 or the narrowing cast changes them.
    for (double x : v) out += le(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(x * 32767))), 2);
    return out;
}

// Gives each test its own temporary folder with the artifacts root inside it. The root is set
// through free functions and not held by this object, so it is reset on both sides of a test to
// keep one test's root from reaching the next.
class Peaks : public ::testing::Test {
protected:
    void SetUp() override {
        config::artifacts::reset_root_for_testing();
        config::artifacts::set_root(dir_ / "artifacts");
    }
    void TearDown() override { config::artifacts::reset_root_for_testing(); }

    // The counter gives every call a new name (f1.wav, f2.wav), so files written by one test don't
    // overwrite each other. The unnamed stream is destroyed at the end of its statement, which
    // flushes and closes the file before the path is returned. Binary mode keeps sample bytes that
    // look like newlines unchanged.
    fs::path write(const std::string& bytes) {
        const fs::path path = dir_ / ("f" + std::to_string(++n_) + ".wav");
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // A member, so the folder exists before SetUp builds the artifacts path from it and is still
    // there during TearDown.
    test::TempDir dir_{"vorlane-peaks"};
    int n_ = 0;
};

// A 1 kHz-rate file of 40 frames at half scale (20 ms windows of 20 frames):
// every stored format must give the same two windows.
TEST_F(Peaks, EveryReaderFormatGivesTheSameEnvelope) {
    const std::uint32_t rate = 1000;
    std::string s16, s8, s24, f32, stereo16;
    for (int i = 0; i < 40; ++i) {
        // The sign alternates but the magnitude stays 0.5, so the peak and the average level of a
        // window agree: 20 * log10(0.5) = -6.02 dB.
        const double x = (i % 2 ? 0.5 : -0.5);
        s16 += le(static_cast<std::uint16_t>(static_cast<std::int16_t>(x * 32768)), 2);
        // 8-bit samples are unsigned around 128, so -0.5 is stored as 64 and 0.5 as 192. The wider
        // integer formats are signed.
        s8 += le(static_cast<std::uint8_t>(128 + x * 128), 1);
        // The mask keeps the low three bytes of the two's complement value: -0.5 is -4194304,
        // stored as 0xC00000.
        s24 += le(static_cast<std::uint32_t>(static_cast<std::int32_t>(x * 8388608)) & 0xFFFFFF, 3);
        float f = static_cast<float>(x);
        std::string bytes(4, '\0');
        // Copies the float in the host's byte order, which matches the WAV layout on a
        // little-endian machine.
        std::memcpy(bytes.data(), &f, 4);
        f32 += bytes;
        // Stereo whose frames average to x: the same value on both channels.
        const std::string s = le(static_cast<std::uint16_t>(static_cast<std::int16_t>(x * 32768)), 2);
        stereo16 += s + s;
    }
    // Placed before "fmt " in one case: a reader that advanced by the stated size of 5 and not by
    // 6 would look for the next chunk one byte too early.
    const std::string list = chunk("LIST", std::string(5, 'x'));  // odd size, padded
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"pcm16", riff(fmt(1, 1, rate, 16) + chunk("data", s16))},
        {"pcm16 after odd chunk", riff(list + fmt(1, 1, rate, 16) + chunk("data", s16))},
        {"unsigned 8-bit", riff(fmt(1, 1, rate, 8) + chunk("data", s8))},
        {"24-bit", riff(fmt(1, 1, rate, 24) + chunk("data", s24))},
        {"float", riff(fmt(3, 1, rate, 32) + chunk("data", f32))},
        {"extensible 16-bit", riff(fmt(0xFFFE, 1, rate, 16, 1) + chunk("data", s16))},
        {"stereo mixed to mono", riff(fmt(1, 2, rate, 16) + chunk("data", stereo16))},
    };
    for (const Case& c : cases) {
        auto env = compute_envelope(write(c.bytes), 20, {});
        ASSERT_TRUE(env) << c.name << ": " << env.error().text();
        EXPECT_EQ(env->sample_rate, rate) << c.name;
        // Fatal, because the loop below indexes both windows.
        ASSERT_EQ(env->peaks.size(), 2u) << c.name;
        for (int w = 0; w < 2; ++w) {
            EXPECT_NEAR(env->peaks[w], 0.5f, 1e-2) << c.name;
            EXPECT_NEAR(env->db[w], -6.02f, 0.1f) << c.name;
        }
    }
}

TEST_F(Peaks, HeaderErrors) {
    const std::string s16 = pcm16({0.1, 0.2});
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {riff(chunk("data", s16) + fmt(1, 1, 1000, 16)), "failed to read WAV header: data chunk before fmt"},
        {"RIFX" + std::string(40, '\0'), "failed to read WAV header: not a RIFF/WAVE file"},
        {riff(fmt(1, 1, 1000, 16)).substr(0, 20), "failed to read WAV header: WAV truncated in header"},
    };
    // The first case has valid chunks in the wrong order. The second is 44 bytes long, so it fails
    // on its id and not for being short. The third keeps 20 bytes, the 12 of the RIFF header and
    // the 8 of the chunk header, so the format body is missing entirely.
    for (const Case& c : cases) {
        auto env = compute_envelope(write(c.bytes), 20, {});
        ASSERT_FALSE(env);
        EXPECT_EQ(env.error().kind(), Error::Kind::Peaks);
        EXPECT_EQ(env.error().text(), c.text);
    }
    auto missing = compute_envelope(dir_ / "absent.wav", 20, {});
    ASSERT_FALSE(missing);
    // Only the start of the text is compared; what follows the prefix is left open here and
    // printed if the check fails.
    EXPECT_TRUE(missing.error().text().starts_with("failed to open WAV: ")) << missing.error().text();
}

TEST_F(Peaks, WindowsSilenceAndPartialLastWindow) {
    // One second of zeros at 48 kHz: 50 windows at the floor, no silence
    // span (nothing lies 15 dB below a median of -100).
    auto silent = compute_envelope(write(riff(fmt(1, 1, 48000, 16) + chunk("data", std::string(96000, '\0')))), 20, {});
    ASSERT_TRUE(silent);
    ASSERT_EQ(silent->peaks.size(), 50u);
    EXPECT_EQ(silent->peaks[0], 0.0f);
    EXPECT_EQ(silent->db[49], -100.0f);
    EXPECT_TRUE(detect_silence(*silent).empty());

    // 1,010 ms: 50 full windows and one of 480 frames, averaged over its own
    // frames; a full-scale negative sample peaks at 1.
    std::vector<double> v(48480, 0.25);
    // 48,480 samples at 960 to a window are 50 * 960 + 480.
    std::string data = pcm16(v);
    data.replace(data.size() - 2, 2, le(0x8000, 2));  // -32768 in the last window
    std::vector<double> progress;
    auto env = compute_envelope(write(riff(fmt(1, 1, 48000, 16) + chunk("data", data))), 20,
                                [&](double f) { progress.push_back(f); });
    ASSERT_TRUE(env);
    ASSERT_EQ(env->peaks.size(), 51u);
    EXPECT_EQ(env->peaks[50], 1.0f);
    EXPECT_NEAR(env->db[0], 20 * std::log10(0.25), 0.01);
    // Dividing by 960 would roughly halve the average of the last window and put it below db[0],
    // although it holds the loudest sample.
    EXPECT_GT(env->db[50], env->db[0]);  // one loud frame of 480, not of 960
    // The callback must have run at least once before back() may be read. The reported fractions
    // may repeat but not fall, and the last is exactly 1.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(Peaks, SilenceNeedsThreeHundredMilliseconds) {
    // 20 windows of 20 ms last 400 ms and 14 last 280 ms, one on each side of the limit. The other
    // windows keep the median at -20 dB, so -40 dB lies well past the 15 dB margin.
    for (std::size_t quiet : {20u, 14u}) {
        Envelope env{.peaks = std::vector<float>(100, 0.1f), .db = std::vector<float>(100, -20.0f),
                     .sample_rate = 48000, .window_ms = 20};
        for (std::size_t i = 30; i < 30 + quiet; ++i) env.db[i] = -40.0f;
        const auto spans = detect_silence(env);
        if (quiet == 20) {
            ASSERT_EQ(spans.size(), 1u);
            // Windows 30 to 49 are quiet: the span starts at 30 * 20 = 600 ms and ends where
            // window 50 starts, at 1000 ms.
            EXPECT_EQ(spans[0], (domain::peaks::SilenceSpan{600, 1000}));
        } else {
            EXPECT_TRUE(spans.empty());
        }
    }
    // A quiet run reaching the end closes there.
    Envelope tail{.peaks = std::vector<float>(40, 0.1f), .db = std::vector<float>(40, -20.0f), .sample_rate = 1,
                  .window_ms = 20};
    // Half of the windows are quiet, so the choice of median matters. Sorted, places 0 to 19 hold
    // -60 and place 20 holds -20; taking place 19 would lower the threshold to -75 and no window
    // would count as quiet.
    for (std::size_t i = 20; i < 40; ++i) tail.db[i] = -60.0f;
    tail.db[0] = -10.0f;  // keeps the median (the upper middle value) at -20
    EXPECT_EQ(detect_silence(tail), (std::vector<domain::peaks::SilenceSpan>{{400, 800}}));
}

TEST_F(Peaks, ArtifactRoundTripAndBadFiles) {
    // The later values are out of range on purpose. They come back limited: a peak of 2 as 1, NAN
    // as 0, a level of -400 as -327 and one of 3 as 0.
    const Envelope env{.peaks = {0.0f, 0.5f, 1.0f, 2.0f, NAN}, .db = {-6.02f, -100.0f, 0.0f, -400.0f, 3.0f},
                       .sample_rate = 48000, .window_ms = 20};
    const std::string bytes = encode_artifact(env);
    // An 18-byte header, then 2 bytes per window for all the peaks, then 2 per window for all the
    // levels. With 5 windows the peaks start at byte 18 and the levels at 28, so the third peak is
    // at 18 + 2 * 2 = 22. The byte offsets below depend on this count.
    ASSERT_EQ(bytes.size(), 18u + 4 * 5);
    EXPECT_EQ(bytes.substr(0, 4), "VLPK");
    // Level -6.02 dB is stored as -602; a peak of 1 as 65535.
    EXPECT_EQ(static_cast<std::int16_t>(static_cast<unsigned char>(bytes[28]) | (static_cast<unsigned char>(bytes[29]) << 8)), -602);
    EXPECT_EQ(static_cast<unsigned char>(bytes[22]) | (static_cast<unsigned char>(bytes[23]) << 8), 65535);

    const fs::path path = dir_ / "peaks.bin";
    ASSERT_TRUE(write_artifact(path, env));
    auto back = read_artifact(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sample_rate, 48000u);
    EXPECT_EQ(back->window_ms, 20u);
    // 0.5 * 65535 is 32767.5 and rounds up to 32768, so the value read back is slightly above 0.5.
    const std::vector<float> peaks{0.0f, 32768 / 65535.0f, 1.0f, 1.0f, 0.0f};
    const std::vector<float> db{-6.02f, -100.0f, 0.0f, -327.0f, 0.0f};
    EXPECT_EQ(back->peaks, peaks);
    EXPECT_EQ(back->db, db);

    std::string v2 = bytes;
    // Byte 4, right after the four-letter mark, is the low byte of the version.
    v2[4] = 2;
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {v2, "unsupported peaks artifact version 2"},
        {bytes.substr(0, 17), "invalid peaks artifact header"},
        {"XLPK" + bytes.substr(4), "invalid peaks artifact header"},
        {bytes.substr(0, bytes.size() - 1), "truncated peaks artifact"},
    };
    for (const Case& c : cases) {
        auto bad = decode_artifact(c.bytes);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().text(), c.text);
    }
    // Bytes after the last level are ignored: the window count comes from the header and not from
    // the length of the file.
    EXPECT_EQ(decode_artifact(bytes + "extra")->peaks.size(), 5u);
}

TEST_F(Peaks, DownsampleBuckets) {
    Envelope env{.peaks = {}, .db = {}, .sample_rate = 48000, .window_ms = 20};
    // The peaks repeat 0.0 to 0.6 every seven windows, so the greatest value of a bucket tells
    // which windows it covered. 3000 windows of 20 ms make 60 seconds.
    for (int i = 0; i < 3000; ++i) env.peaks.push_back(static_cast<float>(i % 7) / 10.0f);
    env.db.assign(env.peaks.size(), -20.0f);

    // Fewer windows than the requested width are returned as they are, not stretched to 800
    // values.
    const auto raw = downsample_window(env, 0, 10'000, 800);  // 500 windows
    EXPECT_EQ(raw, std::vector<float>(env.peaks.begin(), env.peaks.begin() + 500));

    // 3000 / 800 is 3.75 windows per bucket, with edges rounded down: bucket 1 runs from 3 up to,
    // but not including, 7. A bucket keeps its greatest peak.
    const auto reduced = downsample_window(env, 0, 60'000, 800);
    ASSERT_EQ(reduced.size(), 800u);
    EXPECT_EQ(reduced[0], 0.2f);  // windows 0..2
    EXPECT_EQ(reduced[1], 0.6f);  // windows 3..6
    EXPECT_TRUE(downsample_window(env, 5000, 5000, 800).empty());
    EXPECT_TRUE(downsample_window(env, 0, 1000, 0).empty());
    // The start is limited to 0, and the end at 30 ms falls inside the second window, which is
    // still included.
    EXPECT_EQ(downsample_window(env, -500, 30, 10).size(), 2u);
}

TEST_F(Peaks, StageWritesBothFilesAndWaveformReadsThem) {
    std::vector<double> v(48000 * 2, 0.3);
    for (std::size_t i = 48000; i < 48000 + 24000; ++i) v[i] = 0.0;  // 500 ms of silence
    const fs::path wav = write(riff(fmt(1, 1, 48000, 16) + chunk("data", pcm16(v))));
    ASSERT_TRUE(pipeline::peaks::run_with({}, kVideo, wav));

    auto summary = config::artifacts::read_json<domain::peaks::PeaksSummary>(*config::ids::VideoId::parse(kVideo), config::artifacts::ArtifactKind::Peaks);
    // Two checks: the read must succeed, and it must have found a summary.
    ASSERT_TRUE(summary && *summary);
    EXPECT_EQ((*summary)->frame_count, 100u);
    EXPECT_EQ((*summary)->duration_ms, 2000);
    EXPECT_EQ((*summary)->hop_ms, 20u);
    // Samples 48,000 to 71,999 are zero, which is 1000 to 1500 ms. They fill 25 of the 100
    // windows, so the median stays at the loud level.
    EXPECT_EQ((*summary)->silence_spans, (std::vector<domain::peaks::SilenceSpan>{{1000, 1500}}));

    auto whole = pipeline::peaks::get_waveform(kVideo, 10, std::nullopt, std::nullopt);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->width, 10u);
    EXPECT_EQ(whole->end_ms, 2000);
    // A range past the end is no error: both ends are limited to the duration, which leaves an
    // empty window at 2000 ms.
    auto beyond = pipeline::peaks::get_waveform(kVideo, 10, 5000, 9000);
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->start_ms, 2000);
    EXPECT_EQ(beyond->end_ms, 2000);
    EXPECT_TRUE(beyond->peaks.empty());

    const char* other = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    auto none = pipeline::peaks::get_waveform(other, 10, std::nullopt, std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), Error::Kind::NotFound);

    auto absent = pipeline::peaks::run_with({}, kVideo, dir_ / "nope.wav");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().text(), "peaks audio not found: " + (dir_ / "nope.wav").string());
}

// The runner skips the stage when "peaks.bin" exists, so "peaks.bin" must be
// the last file put in place: when "peaks.json" cannot be written, no
// "peaks.bin" may be left to make the next run skip the stage.
TEST_F(Peaks, FailedSummaryLeavesNoEnvelopeFile) {
    const fs::path wav = write(riff(fmt(1, 1, 48000, 16) + chunk("data", pcm16(std::vector<double>(4800, 0.1)))));
    const fs::path json = config::artifacts::path(*config::ids::VideoId::parse(kVideo), config::artifacts::ArtifactKind::Peaks);
    // A directory that holds something can't be replaced by a file, so putting the summary in
    // place must fail. The call also creates the parent folder that is listed at the end.
    fs::create_directories(json / "blocker");  // a folder where the file should go
    ASSERT_FALSE(pipeline::peaks::run_with({}, kVideo, wav));
    EXPECT_FALSE(config::artifacts::exists(*config::ids::VideoId::parse(kVideo), config::artifacts::ArtifactKind::PeaksBin));
    // No temporary file is left beside it either.
    for (const auto& entry : fs::directory_iterator(json.parent_path()))
        EXPECT_EQ(entry.path().filename(), "peaks.json") << entry.path();
}

}  // namespace
}  // namespace vorlane::pipeline::peaks
