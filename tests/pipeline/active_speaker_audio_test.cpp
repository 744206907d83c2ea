// Active-speaker audio features: frame counts and filter edges, a tone in
// the filter it belongs to, frames against tests/fixtures/mfcc_reference.py
// (numpy), WAV and proxy inputs, and the speech mask.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include "config/assets.h"
#include "pipeline/active_speaker/audio.h"
#include "pipeline/active_speaker/speech.h"
#include "support/testkit.h"

namespace vorlane::pipeline::active_speaker {
namespace {

namespace fs = std::filesystem;

// Checks the path from samples to MFCC values and from word times to speech spans, mostly against
// numbers that can be worked out by hand. The two helpers build WAV bytes in memory and write them
// to a temporary directory, so the loader's result can be compared exactly with audio::mfcc on the
// samples it should have produced. Numpy output covers the values that are too long to derive
// here. The proxy test decodes a generated video through ffmpeg and sets the process-wide asset
// root, so it resets that root before and after.
std::string le(std::uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

// A plain WAV file of the given format and raw sample bytes.
fs::path write_wav(const fs::path& path, std::uint16_t tag, std::uint16_t channels, std::uint16_t bits,
                   const std::string& data) {
    // Bytes for one sample of every channel: 2 channels of 16 bits and 1 channel of 32 bits both
    // give 4.
    const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
    // The rate is fixed at 16,000 Hz. The second 4-byte field is bytes per second, 64,000 when
    // align is 4.
    const std::string fmt = le(tag, 2) + le(channels, 2) + le(16000, 4) + le(16000u * align, 4) + le(align, 2) + le(bits, 2);
    const std::string chunks = "fmt " + le(fmt.size(), 4) + fmt + "data" + le(data.size(), 4) + data;
    // The RIFF size counts "WAVE" and the chunks but not the 8 bytes before it, hence 4 +
    // chunks.size(). The temporary stream closes at the end of this statement, so the file is
    // complete before the path is returned.
    std::ofstream(path, std::ios::binary) << "RIFF" + le(4 + chunks.size(), 4) + "WAVE" + chunks;
    return path;
}

TEST(AsdAudio, FrameCountsAndFilterEdges) {
    // Past 400 samples, each started step of 160 adds a frame: 401 and 560 both give 2, 561 gives
    // 3, and 16,000 gives 1 + 97.5 rounded up = 99. A short input still makes one frame, an empty
    // one none.
    const std::pair<std::size_t, std::size_t> counts[] = {
        {0, 0}, {1, 1}, {400, 1}, {401, 2}, {560, 2}, {561, 3}, {16000, 99}};
    for (const auto& [n, frames] : counts) {
        EXPECT_EQ(audio::frame_count(n), frames) << n;
        EXPECT_EQ(audio::mfcc(std::vector<float>(n, 1.0f)).size(), frames * 13) << n;
    }
    // Filter i rises from edge i to edge i + 1 and falls to edge i + 2, so 28 edges make 26
    // filters. The last edge, 256, is the top bin of a 512-point transform.
    const std::array<std::size_t, 28> edges{0,  2,  4,  7,  10, 13, 16,  20,  24,  29,  34,  40,  46,  53,
                                            60, 68, 77, 87, 97, 109, 122, 136, 152, 169, 188, 209, 231, 256};
    EXPECT_EQ(audio::filter_edges(), edges);
}

TEST(AsdAudio, ToneLandsInItsFilter) {
    // 1 kHz is bin 32 of 512 points: filter 9 (29 .. 34 .. 40) rises through
    // it with weight 0.6, filter 8 falls through it with 0.4.
    std::vector<float> tone(4000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(10000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 16000.0));
    const auto frames = audio::log_mel(tone);
    ASSERT_EQ(frames.size(), audio::frame_count(tone.size()));
    // 4,000 samples make 24 frames. Frame 12 starts at sample 1,920 and is filled by the tone,
    // while the last one starts at 3,680 and would run past the end.
    const auto& middle = frames[frames.size() / 2];
    const auto loudest = std::max_element(middle.begin(), middle.end()) - middle.begin();
    EXPECT_EQ(loudest, 9);
    // Filter 10 starts at bin 34, so it gets only what leaks from bin 32.
    EXPECT_GT(middle[8], middle[10]);
    // Both filters see the same power at bin 32, so it cancels in the difference of logs and
    // leaves the ratio of the weights, about 0.405.
    EXPECT_NEAR(middle[9] - middle[8], std::log(0.6f / 0.4f), 0.05);
}

TEST(AsdAudio, MatchesNumpyReference) {
    // The lengths cover a full second, one sample past the first window, and an input shorter than
    // a window.
    for (const auto& [n, seed] : std::vector<std::pair<std::size_t, int>>{{16000, 5}, {401, 6}, {37, 7}}) {
        const fs::path path = test::generated_fixture("mfcc_reference.py", "mfcc_" + std::to_string(n) + ".bin",
                                                      {std::to_string(n), std::to_string(seed)});
        std::ifstream in(path, std::ios::binary);
        std::uint32_t count = 0, frames = 0;
        // The fixture holds a 32-bit sample count, the samples, a 32-bit frame count, then 13
        // floats per frame, read in the host's byte order.
        in.read(reinterpret_cast<char*>(&count), 4);
        std::vector<float> samples(count);
        in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(count * 4));
        in.read(reinterpret_cast<char*>(&frames), 4);
        std::vector<float> want(std::size_t{frames} * 13);
        in.read(reinterpret_cast<char*>(want.data()), static_cast<std::streamsize>(want.size() * 4));
        // A failed read leaves the stream failed, so this one check covers all four reads above.
        ASSERT_TRUE(in) << path;

        const std::vector<float> got = audio::mfcc(samples);
        ASSERT_EQ(got.size(), want.size()) << n;
        // The tolerance is relative for large values and absolute below 1: a wanted 50 allows 0.1,
        // a wanted 0.3 allows 0.002.
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], want[i], 2e-3 * std::max(1.0f, std::fabs(want[i]))) << n << " value " << i;
    }
}

TEST(AsdAudio, FromWavScalesAndMixes) {
    test::TempDir dir;
    // 16-bit integers keep their values; a stereo pair (100, 300) is 200.
    std::string pcm;
    // 800 interleaved values are 400 stereo pairs, which is exactly one frame after mixing.
    for (int i = 0; i < 800; ++i) pcm += le(static_cast<std::uint16_t>(i % 2 ? 300 : 100), 2);
    auto stereo = audio::Mfcc::from_wav(write_wav(dir / "stereo.wav", 1, 2, 16, pcm));
    ASSERT_TRUE(stereo) << stereo.error().technical_text();
    ASSERT_EQ(stereo->spans.size(), 1u);
    EXPECT_EQ(stereo->spans[0].first_frame, 0u);
    // Compared without tolerance: the mix has to give exactly 200.0 for each pair.
    EXPECT_EQ(stereo->spans[0].features, audio::mfcc(std::vector<float>(400, 200.0f)));

    // A float sample 0.5 is 16,384.
    std::string floats;
    for (int i = 0; i < 500; ++i) {
        const float v = 0.5f;
        std::uint32_t bits = 0;
        // Copies the float's bit pattern so that le can write it low byte first. Format tag 3
        // below marks the data as IEEE floats.
        std::memcpy(&bits, &v, 4);
        floats += le(bits, 4);
    }
    auto mono = audio::Mfcc::from_wav(write_wav(dir / "float.wav", 3, 1, 32, floats));
    ASSERT_TRUE(mono) << mono.error().technical_text();
    EXPECT_EQ(mono->spans[0].features, audio::mfcc(std::vector<float>(500, 16384.0f)));

    std::ofstream(dir / "bad.wav") << "this is not a wave file";
    // For the missing file only the common prefix is checked; for the bad file the reason is
    // checked too.
    const std::pair<fs::path, std::string> failures[] = {
        {dir / "missing.wav", "failed to open audio WAV: "},
        {dir / "bad.wav", "failed to open audio WAV: not a RIFF/WAVE file"},
    };
    for (const auto& [path, text] : failures) {
        auto failed = audio::Mfcc::from_wav(path);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind(), Error::Kind::ActiveSpeaker);
        EXPECT_NE(failed.error().technical_text().find(text), std::string::npos) << failed.error().technical_text();
    }
}

TEST(AsdAudio, FromProxyRanges) {
    test::TempDir dir;
    config::assets::reset_root_for_testing();
    config::assets::set_root(dir / "assets");  // empty: ffmpeg from PATH
    const fs::path video = test::make_media({.seconds = 6.0, .width = 64, .height = 48});

    // No ranges: no spans, no child.
    auto none = audio::Mfcc::from_proxy_ranges(video, {}, 6000);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->spans.empty());

    // Ranges 1,400 ms apart become one decode range, which starts at 1,345 -
    // 1,000 ms: frame 34, decoded from 340 ms. The range at 5,600 stays apart
    // (after widening, 600 ms from the first one's end).
    auto got = audio::Mfcc::from_proxy_ranges(video, {{1345, 1500}, {2900, 3000}, {5600, 5700}}, 6000);
    ASSERT_TRUE(got) << got.error().technical_text();
    ASSERT_EQ(got->spans.size(), 2u);
    EXPECT_EQ(got->spans[0].first_frame, 34u);
    EXPECT_EQ(got->spans[1].first_frame, 460u);
    // 340 .. 4,000 ms is 3,660 ms = 58,560 samples; 4,600 .. 6,000 ms is 22,400.
    EXPECT_NEAR(static_cast<double>(got->spans[0].frames()), static_cast<double>(audio::frame_count(58'560)), 2.0);
    // The exact counts would be 365 and 139 frames; two frames either way are allowed for where
    // the decoded audio ends.
    EXPECT_NEAR(static_cast<double>(got->spans[1].frames()), static_cast<double>(audio::frame_count(22'400)), 2.0);

    auto missing = audio::Mfcc::from_proxy_ranges(dir / "missing.mp4", {{0, 1000}}, 0);
    ASSERT_FALSE(missing);
    // rfind from position 0 tests for a prefix, which leaves the exit status itself open.
    EXPECT_EQ(missing.error().technical_text().rfind("active-speaker error: ASD audio ffmpeg exited with exit status: ", 0), 0u)
        << missing.error().technical_text();
    config::assets::reset_root_for_testing();
}

TEST(AsdSpeech, MaskWidensMergesAndLooksUp) {
    using speech::SpeechMask;
    // A word with end before start counts from start - 200 to start + 200.
    EXPECT_EQ(SpeechMask::make({{1000, 900}}, 200, 300).spans, (std::vector<speech::MsPair>{{800, 1200}}));
    // 300 ms apart after widening merge; 301 ms stay apart.
    EXPECT_EQ(SpeechMask::make({{1000, 1100}, {1800, 1900}}, 200, 300).spans.size(), 1u);
    // The first word ends at 1,300 after widening; the second starts at 1,600 in the merging case
    // and at 1,601 here.
    EXPECT_EQ(SpeechMask::make({{1000, 1100}, {1801, 1900}}, 200, 300).spans.size(), 2u);
    // Unsorted input; starts are not clamped at 0.
    const SpeechMask mask = SpeechMask::make({{5000, 5100}, {100, 200}}, 200, 300);
    EXPECT_EQ(mask.spans, (std::vector<speech::MsPair>{{-100, 400}, {4800, 5300}}));
    // Both ends of a span count as speech, so each edge is tried together with the millisecond
    // just outside it.
    const std::pair<std::int64_t, bool> lookups[] = {{-101, false}, {-100, true}, {400, true}, {401, false},
                                                     {4799, false}, {4800, true}, {5300, true}, {9000, false}};
    for (const auto& [t, speech] : lookups) EXPECT_EQ(mask.is_speech(t), speech) << t;
    // A mask without words is silence everywhere, not speech everywhere.
    EXPECT_FALSE(SpeechMask::make({}, 200, 300).is_speech(0));
}

}  // namespace
}  // namespace vorlane::pipeline::active_speaker
