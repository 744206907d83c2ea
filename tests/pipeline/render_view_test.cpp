// Camera motion: the motion form chosen for a window's keys, and its
// expressions evaluated at sample times against the view they stand for.

#include <gtest/gtest.h>

#include <variant>

#include "pipeline/render/view.h"
#include "pipeline/ffexpr.h"

namespace vorlane::pipeline::render::view {
namespace {

using test::ff_eval;

SrcView at(double cx, double cy, double zoom = 1) { return SrcView{.cx = cx, .cy = cy, .zoom = zoom, .aspect = {}}; }

TEST(EasedExpr, WritesBalancedPiecesWithEscapedCommas) {
    const std::vector<EaseKey> keys{{0, 100, Ease::Linear}, {2, 300, Ease::Linear}};
    EXPECT_EQ(eased_expr(keys, "t", true), "if(lt(t\\,2.000)\\,100.000+(200.000)*((t-0.000)/2.000)\\,300.000)");
    EXPECT_EQ(eased_expr(keys, "it", false), "if(lt(it,2.000),100.000+(200.000)*((it-0.000)/2.000),300.000)");
}

TEST(EasedExpr, HoldsCollapsesAndSkipsKeysAtOneTime) {
    // Ease none holds the earlier value until the key, then cuts.
    const std::string hold = eased_expr({{0, 10, Ease::None}, {1, 50, Ease::None}}, "t", false);
    EXPECT_EQ(hold, "if(lt(t,1.000),10.000,50.000)");
    // Values within 0.005 of the first are one constant.
    EXPECT_EQ(eased_expr({{0, 7.001, Ease::Linear}, {1, 7.004, Ease::Linear}}, "t", false), "7.001");
    EXPECT_EQ(eased_expr({}, "t", false), "0");
    // Two keys at one time add no part; the later starts the next movement.
    const std::string same = eased_expr({{0, 0, Ease::Linear}, {1, 10, Ease::Linear}, {1, 20, Ease::Linear},
                                         {2, 40, Ease::Linear}},
                                        "t", false);
    EXPECT_DOUBLE_EQ(ff_eval(same, {{"t", 0.5}}), 5);
    EXPECT_DOUBLE_EQ(ff_eval(same, {{"t", 1.5}}), 30);
    EXPECT_DOUBLE_EQ(ff_eval(same, {{"t", 3}}), 40);
    // Every ease follows its curve.
    for (const Ease e : {Ease::EaseIn, Ease::EaseOut, Ease::EaseInOut}) {
        const std::string x = eased_expr({{1, 0, Ease::Linear}, {3, 100, e}}, "t", false);
        for (const double t : {1.0, 1.5, 2.0, 2.7, 4.0}) {
            const SrcView v = view_at(at(0, 0.5), std::vector<PlanKey>{{1000, at(0, 0.5), Ease::Linear},
                                                                       {3000, at(1, 0.5), e}},
                                      t * 1000);
            EXPECT_NEAR(ff_eval(x, {{"t", t}}), v.cx * 100, 0.01) << t;
        }
    }
}

TEST(ViewAt, BlendsBetweenKeysAndHoldsOutside) {
    const std::vector<PlanKey> keys{{1000, at(0.2, 0.5), Ease::None}, {2000, at(0.8, 0.5, 2), Ease::Linear},
                                    {3000, at(0.4, 0.5), Ease::None}};
    EXPECT_EQ(view_at(at(0.5, 0.5), std::nullopt, 10).cx, 0.5);
    EXPECT_EQ(view_at(at(0.5, 0.5), keys, 0).cx, 0.2);
    EXPECT_DOUBLE_EQ(view_at(at(0.5, 0.5), keys, 1500).cx, 0.5);
    EXPECT_DOUBLE_EQ(view_at(at(0.5, 0.5), keys, 1500).zoom, 1.5);
    EXPECT_EQ(view_at(at(0.5, 0.5), keys, 2999).cx, 0.8);  // held until the ease-none key
    EXPECT_EQ(view_at(at(0.5, 0.5), keys, 3000).cx, 0.4);
    EXPECT_EQ(view_at(at(0.5, 0.5), keys, 9000).cx, 0.4);
}

TEST(ViewRect, FillsTheWindowAspectOrKeepsItsOwn) {
    // 16:9 source, 9:16 window: the crop is the full height, 9/16 of it wide.
    const CropRect fill = view_rect(at(0.5, 0.5), 9.0 / 16, 1280, 720, Fit::Fill);
    EXPECT_NEAR(fill.w, 405, 1e-9);
    EXPECT_NEAR(fill.h, 720, 1e-9);
    EXPECT_NEAR(fill.x, (1280 - 405) / 2.0, 1e-9);
    // A view of its own aspect: fitting keeps it, filling trims it.
    SrcView wide = at(0.5, 0.5);
    wide.aspect = 16.0 / 9;
    EXPECT_NEAR(view_rect(wide, 1.0, 1280, 720, Fit::Contain).w, 1280, 1e-9);
    EXPECT_NEAR(view_rect(wide, 1.0, 1280, 720, Fit::Fill).w, 720, 1e-9);
    // A zoomed view near the edge stays inside the source.
    const CropRect edge = view_rect(at(1.0, 1.0, 2), 1.0, 1280, 720, Fit::Fill);
    EXPECT_NEAR(edge.x + edge.w, 1280, 1e-9);
    EXPECT_NEAR(edge.y + edge.h, 720, 1e-9);
}

TEST(PlanMotion, PicksFixedForStillOrNearlyStillKeys) {
    EXPECT_TRUE(std::holds_alternative<Fixed>(plan_motion(at(0.5, 0.5), std::nullopt, 1, 1280, 720, 0, true, Fit::Fill)));
    EXPECT_TRUE(std::holds_alternative<Fixed>(
        plan_motion(at(0.5, 0.5), std::vector<PlanKey>{{0, at(0.3, 0.5), Ease::Linear}}, 1, 1280, 720, 0, true, Fit::Fill)));
    // Half a pixel of movement is no movement.
    const auto m = plan_motion(at(0.5, 0.5),
                               std::vector<PlanKey>{{0, at(0.5, 0.5), Ease::Linear},
                                                    {1000, at(0.5 + 0.4 / 1280, 0.5), Ease::Linear}},
                               1, 1280, 720, 0, true, Fit::Fill);
    ASSERT_TRUE(std::holds_alternative<Fixed>(m));
}

TEST(PlanMotion, PanFollowsTheViewAtSampleTimes) {
    const std::vector<PlanKey> keys{{5000, at(0.3, 0.5), Ease::Linear}, {6000, at(0.7, 0.4), Ease::EaseInOut},
                                    {7500, at(0.6, 0.6), Ease::None}};
    const std::int64_t span_start = 4800;
    const auto m = plan_motion(at(0.5, 0.5), keys, 9.0 / 16, 1280, 720, span_start, true, Fit::Fill);
    ASSERT_TRUE(std::holds_alternative<Pan>(m));
    const Pan& pan = std::get<Pan>(m);
    EXPECT_NE(pan.x.find("\\,"), std::string::npos);
    // From the first key on (before it the first movement's curve goes on).
    for (double t_ms = 5000; t_ms <= 8000; t_ms += 100) {
        const CropRect want = view_rect(view_at(at(0.5, 0.5), keys, t_ms), 9.0 / 16, 1280, 720, Fit::Fill);
        const double t = (t_ms - span_start) / 1000;
        EXPECT_NEAR(ff_eval(pan.x, {{"t", t}}), want.x, 0.01) << t_ms;
        EXPECT_NEAR(ff_eval(pan.y, {{"t", t}}), want.y, 0.01) << t_ms;
    }
    EXPECT_NEAR(pan.w, 405, 1e-9);
}

TEST(PlanMotion, ZoomShowsTheViewAtSampleTimes) {
    const std::vector<PlanKey> keys{{0, at(0.45, 0.5, 1.5), Ease::Linear}, {2000, at(0.55, 0.52, 2), Ease::EaseOut}};
    const double W = 1280;
    const double H = 720;
    const auto m = plan_motion(at(0.5, 0.5), keys, 16.0 / 9, W, H, 0, true, Fit::Fill);
    ASSERT_TRUE(std::holds_alternative<Zoom>(m));
    const Zoom& z = std::get<Zoom>(m);
    // The pre-crop is even, inside the source and covers every crop.
    EXPECT_EQ(z.crop_x % 2, 0);
    EXPECT_EQ(z.crop_y % 2, 0);
    EXPECT_EQ(z.crop_w % 2, 0);
    EXPECT_EQ(z.crop_h % 2, 0);
    EXPECT_LE(z.crop_x + z.crop_w, 1280);
    EXPECT_LE(z.crop_y + z.crop_h, 720);
    const double iw = static_cast<double>(z.crop_w);
    const double ih = static_cast<double>(z.crop_h);
    const double fw = z.post_w ? static_cast<double>(*z.post_w) / iw : 1.0;
    for (double t_ms = 0; t_ms <= 2000; t_ms += 100) {
        const CropRect want = view_rect(view_at(at(0.5, 0.5), keys, t_ms), 16.0 / 9, W, H, Fit::Fill);
        EXPECT_GE(want.x, static_cast<double>(z.crop_x));
        EXPECT_LE(want.x + want.w, static_cast<double>(z.crop_x + z.crop_w));
        const double it = t_ms / 1000;
        const double zoom = ff_eval(z.z, {{"it", it}});
        const std::map<std::string, double> vars{{"it", it}, {"iw", iw}, {"ih", ih}, {"zoom", zoom}};
        // The zoom window (before its post-crop) holds the view's crop; its
        // centre follows the view's centre as far as the pre-crop allows.
        const double left = static_cast<double>(z.crop_x) + ff_eval(z.x, vars);
        const double top = static_cast<double>(z.crop_y) + ff_eval(z.y, vars);
        EXPECT_LE(left, want.x + 1) << t_ms;
        EXPECT_GE(left + iw / zoom, want.x + want.w - 1) << t_ms;
        EXPECT_LE(top, want.y + 1) << t_ms;
        EXPECT_GE(top + ih / zoom, want.y + want.h - 1) << t_ms;
        if (t_ms == 1000) {
            EXPECT_NEAR(left + iw / zoom / 2, want.x + want.w / 2, 0.01);
        }
        // At the keys the (post-cropped) picture is the view's crop.
        if (t_ms == 0 || t_ms == 2000) {
            EXPECT_NEAR(fw * iw / zoom, want.w, 2.0) << t_ms;
        }
    }
}

}  // namespace
}  // namespace vorlane::pipeline::render::view
