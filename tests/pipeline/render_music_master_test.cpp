// The music bed's gain rule and speech level, and the Full HD master's
// checks, frame-rate value and unframed output size.

#include <gtest/gtest.h>

#include "pipeline/master/master.h"
#include "pipeline/music/music.h"
#include "support/testkit.h"

namespace vorlane::pipeline {
namespace {

// Checks the numbers behind the music bed and the decision to use a master file. gain_db, bed_db
// and speech_rms_db are tested on plain values, with the environment variable set anew for each
// case of bed_db. master::accept gets probe records filled in by hand and returns either a Master
// or a Rejected reason, so most cases change one property of a good master and expect the matching
// reason.
TEST(MusicGain, RuleClampsAndFallsBack) {
    // The gain is speech level minus bed distance minus music level: -20 - 18 + 14 = -24. It is
    // held between -40 and 6, so the next case's 12 becomes 6 and the -73 after it becomes -40. If
    // either level is missing, the result is a fixed -25.
    EXPECT_DOUBLE_EQ(music::gain_db(-20, 18, -14), -24);
    EXPECT_DOUBLE_EQ(music::gain_db(-10, 18, -40), 6);
    EXPECT_DOUBLE_EQ(music::gain_db(-60, 18, -5), -40);
    EXPECT_DOUBLE_EQ(music::gain_db(std::nullopt, 18, -5), -25);
    EXPECT_DOUBLE_EQ(music::gain_db(-20, 18, std::nullopt), -25);
}

TEST(MusicGain, BedDistanceFromTheEnvironment) {
    // Readable numbers are held between 6 and 40, so 1e2 means 100 and ends at 40. Surrounding
    // spaces are ignored, and unset, empty or unreadable text falls back to 18.
    const std::vector<std::pair<std::optional<std::string>, double>> cases{
        {std::nullopt, 18}, {"3", 6}, {"55", 40}, {"abc", 18}, {" 24 ", 24}, {"12.5", 12.5}, {"1e2", 40}, {"", 18}};
    for (const auto& [value, want] : cases) {
        test::ScopedEnv env("VORLANE_MUSIC_BED_DB", value);
        EXPECT_DOUBLE_EQ(music::bed_db(), want) << value.value_or("(unset)");
    }
}

TEST(MusicGain, SpeechLevelIsTheUpperMedianOfTouchedWindows) {
    const std::vector<float> levels{-30, -20, -10, -40, -50};
    using R = std::vector<std::pair<std::int64_t, std::int64_t>>;
    // Window 20 ms, range [0, 50]: windows 0, 1 and 2.
    EXPECT_EQ(music::speech_rms_db(levels, 20, R{{0, 50}}), -20);
    // Four windows: -40, -30, -20, -10 sorted, index 2.
    EXPECT_EQ(music::speech_rms_db(levels, 20, R{{0, 80}}), -20);
    // Five windows of 20 ms cover 100 ms. This range lies beyond them and touches none, so there
    // is no level, as with no ranges at all.
    EXPECT_EQ(music::speech_rms_db(levels, 20, R{{500, 900}}), std::nullopt);
    EXPECT_EQ(music::speech_rms_db(levels, 20, R{}), std::nullopt);
    // The end of a range is exclusive, so [0, 2] touches windows 0 and 1. Of -30 and -20 the upper
    // one is taken.
    EXPECT_EQ(music::speech_rms_db(levels, 0, R{{0, 2}}), -20);  // window 0 counts as 1 ms
}

// Rotation, colour transfer and pixel shape keep their defaults, which accept treats as an
// ordinary picture. Tests set them only to provoke a particular outcome.
clients::ffprobe::ProxyProbe probe(std::uint32_t w, std::uint32_t h, double fps, double duration) {
    clients::ffprobe::ProxyProbe p;
    p.width = w;
    p.height = h;
    p.fps = fps;
    p.duration_secs = duration;
    return p;
}

TEST(Master, AcceptsOnlyASharperCopyOfThePicture) {
    const auto proxy = probe(1280, 720, 29.97, 60);
    using master::Rejected;
    const auto rejected = [&](const clients::ffprobe::ProxyProbe& m, bool lenient = false, double section = 0) {
        const auto v = master::accept("m.mp4", lenient, m, proxy, 0, section);
        return std::holds_alternative<Rejected>(v) ? std::optional(std::get<Rejected>(v)) : std::nullopt;
    };
    EXPECT_EQ(rejected(probe(1920, 1080, 29.97, 60)), std::nullopt);
    EXPECT_EQ(rejected(probe(1280, 720, 29.97, 60)), Rejected::NotTaller);
    // 1440 by 1080 is 4:3 while the proxy is 16:9, so it would show a different picture despite
    // being taller.
    EXPECT_EQ(rejected(probe(1440, 1080, 29.97, 60)), Rejected::AspectRatio);
    EXPECT_EQ(rejected(probe(1920, 1080, 29.97, 58)), Rejected::ShorterThanWindow);
    EXPECT_EQ(rejected(probe(1920, 1080, 29.97, 62)), Rejected::DifferentLength);
    // In lenient mode an hour-long master passes against a 60 s proxy, so the equal-length rule
    // that rejects 62 s above does not apply.
    EXPECT_EQ(rejected(probe(3840, 2160, 29.97, 3600), true, 120), std::nullopt);
    EXPECT_EQ(rejected(probe(0, 1080, 29.97, 60)), Rejected::UnreadableDimensions);
    auto hlg = probe(1920, 1080, 29.97, 60);
    // This is the name ffmpeg reports for the HLG transfer curve.
    hlg.color_transfer = "arib-std-b67";
    EXPECT_EQ(rejected(hlg), Rejected::Hdr);
    auto anamorphic = probe(1920, 1080, 29.97, 60);
    anamorphic.sample_aspect_ratio = 4.0 / 3;
    EXPECT_EQ(rejected(anamorphic), Rejected::NonSquarePixels);
    // A phone video stored landscape with rotation 90 is portrait.
    auto phone = probe(1920, 1080, 30, 60);
    phone.rotation = 90;
    // The sides are swapped before the comparison, giving 1080 by 1920 against 720 by 1280.
    // Unswapped, a height of 1080 would be no taller than the proxy's 1280.
    const auto portrait = master::accept("m.mp4", false, phone, probe(720, 1280, 30, 60), 0, 0);
    ASSERT_TRUE(std::holds_alternative<master::Master>(portrait));
    EXPECT_EQ(std::get<master::Master>(portrait).width, 1080u);
    EXPECT_EQ(std::get<master::Master>(portrait).height, 1920u);
    EXPECT_EQ(master::reason_text(Rejected::NotTaller), "no taller than the proxy");
}

TEST(Master, FrameRateFilterOnlyWhenRatesDiffer) {
    const auto fps_of = [](double m, double p) {
        const auto v = master::accept("m.mp4", false, probe(1920, 1080, m, 60), probe(1280, 720, p, 60), 0, 0);
        return std::get<master::Master>(v).fps_filter;
    };
    // The filter brings the master to the proxy's rate, written as an exact fraction. 30 against
    // 29.97 counts as equal and needs no filter.
    EXPECT_EQ(fps_of(25, 29.97), "30000/1001");
    EXPECT_EQ(fps_of(30, 29.97), std::nullopt);
    EXPECT_EQ(master::fps_filter_value(25), "25");
    EXPECT_EQ(master::fps_filter_value(23.976), "24000/1001");
    // A rate that is neither whole nor close to a known fraction is written as a decimal with five
    // places.
    EXPECT_EQ(master::fps_filter_value(12.5), "12.50000");
}

TEST(Master, UnframedOutputIsEvenAndAtMost1920) {
    using D = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ(master::unframed_output(3840, 2160), (D{1920, 1080}));
    // The longer side shrinks to 1920 and the other by the same factor: 1081 * 1920 / 1921 is
    // about 1080.4, which becomes 1080. Smaller pictures are not enlarged; their odd sides drop to
    // the even number below, with 2 as the least.
    EXPECT_EQ(master::unframed_output(1081, 1921), (D{1080, 1920}));
    EXPECT_EQ(master::unframed_output(1, 1), (D{2, 2}));
    EXPECT_EQ(master::unframed_output(3, 3), (D{2, 2}));
    EXPECT_EQ(master::unframed_output(1279, 719), (D{1278, 718}));
}

}  // namespace
}  // namespace vorlane::pipeline
