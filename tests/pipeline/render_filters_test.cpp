// Colour grades, gain curves and logos: their texts, and ffmpeg accepting
// them (grades with an enable window; a gain curve measured on a tone).

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "pipeline/color/color.h"
#include "pipeline/render/graph.h"
#include "pipeline/volume/volume.h"
#include "pipeline/watermark/watermark.h"
#include "support/testkit.h"

namespace vorlane::pipeline {
namespace {

// Compares the filter texts for grades, gain curves and logos as whole strings, so number formats
// and the order of options are part of the result. Names or files that cannot be used give nullopt
// rather than an empty filter. Two tests also run ffmpeg: one only asks that the joined grades are
// accepted, the other renders a tone with and without a curve and compares the levels that
// window_db measures.
TEST(GradeFilter, KnowsTheSevenGradesByExactName) {
    EXPECT_EQ(color::grade_filter("vivid"), "eq=saturation=1.6:contrast=1.08");
    EXPECT_EQ(color::grade_filter("noir"), "eq=saturation=0:contrast=1.5:brightness=-0.04");
    EXPECT_EQ(color::grade_filter("Vivid"), std::nullopt);
    EXPECT_EQ(color::grade_filter("none"), std::nullopt);
    EXPECT_EQ(color::grade_filter(""), std::nullopt);
}

TEST(GradeFilter, EveryGradeRunsInFfmpegWithItsEnableWindow) {
    std::vector<domain::plan::PlanFx> fx;
    std::int64_t t = 0;
    for (const char* name : {"vivid", "faded", "dramatic", "bw", "noir", "warm", "vintage"}) {
        ASSERT_TRUE(color::grade_filter(name)) << name;
        // The stretches follow each other without gaps, 250 ms each. The seventh ends at 1750 ms,
        // inside the 2 s clip, so ffmpeg passes the start and end of every one.
        fx.push_back({t, t + 250, name});
        t += 250;
    }
    const auto chain = render::grade_chain(fx);
    ASSERT_TRUE(chain);
    const auto r = test::run_command({"ffmpeg", "-hide_banner", "-v", "error", "-f", "lavfi", "-i",
                                      "testsrc2=size=160x90:rate=25:duration=2", "-vf", *chain, "-f", "null", "-"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(VolumeFilter, WritesConstantsAndCurves) {
    EXPECT_EQ(volume::volume_filter({}, -12.5), "volume=-12.5dB");
    // A single point is a constant added to the base gain: -3 + 0 gives -3.0 dB. Without points
    // the base stands alone.
    EXPECT_EQ(volume::volume_filter({{1.0, -3}}, 0), "volume=-3.0dB");
    // Points within a nanosecond are one, the later winning.
    EXPECT_EQ(volume::volume_filter({{1.0, -3}, {1.0 + 1e-10, -6}}, 1), "volume=-5.0dB");
    // The points are given in reverse and come out sorted by time. From 0 dB at 0 s to -6 dB at 2
    // s the slope is -3 dB a second, with the end values held outside. At t=1 the sum is -1 - 3 =
    // -4 dB, which pow turns into a factor of about 0.63. eval=frame is needed because ffmpeg
    // otherwise evaluates the expression only once.
    EXPECT_EQ(volume::volume_filter({{2, -6}, {0, 0}}, -1),
              "volume='pow(10,((-1.00)+if(lt(t,2.000),if(lt(t,0.000),(0.00),((0.00)+(-3.0000)*(t-0.000))),"
              "(-6.00)))/20)':eval=frame");
}

// Mean power in dB of 100 ms windows of mono 8 kHz float samples.
std::vector<double> window_db(const std::filesystem::path& raw) {
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> s;
    float v = 0;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v)) s.push_back(v);
    std::vector<double> out;
    // At 8000 samples a second, 800 samples are 100 ms. A shorter remainder at the end is dropped.
    for (std::size_t i = 0; i + 800 <= s.size(); i += 800) {
        double sum = 0;
        for (std::size_t j = i; j < i + 800; ++j) sum += static_cast<double>(s[j]) * s[j];
        // The tiny addend keeps log10 away from zero: pure silence gives -200 dB instead of minus
        // infinity.
        out.push_back(10 * std::log10(sum / 800 + 1e-20));
    }
    return out;
}

TEST(VolumeFilter, CurveMeasuredOnATone) {
    test::TempDir dir;
    const auto render = [&](const std::string& af, const std::string& name) {
        const auto out = dir.path() / name;
        const auto r = test::run_command({"ffmpeg", "-hide_banner", "-v", "error", "-f", "lavfi", "-i",
                                          "sine=frequency=1000:sample_rate=8000:duration=4", "-af", "asetnsamples=n=80," + af, "-f", "f32le",
                                          "-ac", "1", out.string()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return window_db(out);
    };
    // 10 ms frames (the curve is evaluated once a frame). 0 dB until 1 s, down to -20 dB at 3 s, flat after; base -6 dB.
    const auto flat = render("anull", "flat.raw");
    // Both renders start from the same tone, so subtracting the flat levels leaves only the gain
    // of the curve.
    const auto curved = render(volume::volume_filter({{1, 0}, {3, -20}}, -6), "curve.raw");
    ASSERT_EQ(flat.size(), 40u);
    ASSERT_EQ(curved.size(), 40u);
    for (std::size_t w = 0; w < 40; ++w) {
        const double mid = (static_cast<double>(w) + 0.5) / 10;
        // The gain is taken at the middle of the window: window 20 has mid 2.05, so -6 - 10 * 1.05
        // = -16.5 dB. On the slope the gain moves by 1 dB within a window, and the tolerance of
        // 0.5 allows for that.
        const double want = -6 + (mid < 1 ? 0 : mid > 3 ? -20 : -10 * (mid - 1));
        EXPECT_NEAR(curved[w] - flat[w], want, 0.5) << "window at " << mid << " s";
    }
}

TEST(Watermark, LogoChainKeepsSizeWithinBounds) {
    // The size is a percentage of the last argument, held between 4 and 40: 2 becomes 4, and 4% of
    // 1080 is 43.2, cut to 43. Full opacity needs no mixer, and 150 counts as full.
    EXPECT_EQ(watermark::logo_chain(2, 100, 1080), "format=rgba,scale=43:-1");
    EXPECT_EQ(watermark::logo_chain(90, 150, 1080), "format=rgba,scale=432:-1");
    EXPECT_EQ(watermark::logo_chain(10, 55, 1080), "format=rgba,scale=108:-1,colorchannelmixer=aa=0.55");
    // 4% of 10 is 0.4, raised to 1, since a width of 0 would make ffmpeg's scale keep the input
    // width.
    EXPECT_EQ(watermark::logo_chain(4, 0, 10), "format=rgba,scale=1:-1,colorchannelmixer=aa=0.00");
}

TEST(Watermark, UsableStillsAndPlacement) {
    test::TempDir dir;
    const auto png = dir.path() / "logo.PNG";
    const auto svg = dir.path() / "logo.svg";
    // The files hold no real image, so usable_still goes by existence and extension. The
    // upper-case PNG passes, so case does not matter.
    std::ofstream(png) << "x";
    std::ofstream(svg) << "x";
    EXPECT_EQ(watermark::usable_still(png.string()), png.string());
    EXPECT_EQ(watermark::usable_still(svg.string()), std::nullopt);
    EXPECT_EQ(watermark::usable_still((dir.path() / "gone.png").string()), std::nullopt);
    EXPECT_EQ(watermark::usable_still(std::nullopt), std::nullopt);
    EXPECT_EQ(watermark::usable_still((dir.path() / "noext").string()), std::nullopt);

    domain::plan::PlanWatermark wm{.path = png.string(), .tl_start_ms = 500, .tl_end_ms = 2250,
                                   .x = 1.5, .y = 0.25, .size = 10, .opacity = 100};
    const auto resolved = watermark::resolve_plan_watermark(wm, 1080);
    ASSERT_TRUE(resolved);
    // An x of 1.5 is held to 1 and written as 100.00. The position names the logo's centre, hence
    // the subtracted half width and height. The enable window includes its start and excludes its
    // end: at 2.250 s the logo is gone.
    EXPECT_EQ(resolved->chain, "format=rgba,scale=108:-1");
    EXPECT_EQ(resolved->overlay,
              "x=(W*100.00/100)-(w/2):y=(H*25.00/100)-(h/2):eval=init:enable='gte(t,0.500)*lt(t,2.250)'");
    wm.path = svg.string();
    EXPECT_EQ(watermark::resolve_plan_watermark(wm, 1080), std::nullopt);
}

}  // namespace
}  // namespace vorlane::pipeline
