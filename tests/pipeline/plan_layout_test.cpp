// Layout names and the windows of every layout in both orientations.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pipeline/plan/layout.h"

namespace vorlane::pipeline::plan::layout {
namespace {

using domain::plan::NormRect;

// Matching is by exact spelling, and a name that is not listed gives Fill and no error. Lower case
// works for Static, Fit, Facecam and Fill alone, so "split" ends up as Fill while "Split" does
// not.
TEST(LayoutParse, OnlyTheListedSpellingsAreRecognised) {
    struct Case {
        std::string name;
        Layout want;
    };
    const std::vector<Case> cases = {
        {"Static", Layout::Static},   {"static", Layout::Static},       {"Fit", Layout::Fit},
        {"fit", Layout::Fit},         {"Split", Layout::Split},         {"split", Layout::Fill},
        {"Three", Layout::Three},     {"three", Layout::Fill},          {"Four", Layout::Four},
        {"Facecam", Layout::Facecam}, {"facecam", Layout::Facecam},     {"ScreenShare", Layout::ScreenShare},
        {"screenshare", Layout::Fill}, {"Gameplay", Layout::Gameplay},  {"gameplay", Layout::Fill},
        {"Fill", Layout::Fill},       {"fill", Layout::Fill},           {"", Layout::Fill},
        {"FACECAM", Layout::Fill},    {" Split", Layout::Fill},
    };
    // The quotes in the message make the empty name and the one with a leading space visible when
    // a case fails.
    for (const Case& c : cases) EXPECT_EQ(parse(c.name), c.want) << '"' << c.name << '"';
}

// What a preset decides for one window: where it sits in the output, as fractions of width and
// height, and whom it is meant to show.
struct Expected {
    NormRect frame;
    WindowIntent intent;
};

// Compares windows by position, so the order in `want` matters. Fit and Facecam cannot go through
// here, because they set the contain, aspect or facecam values that this helper requires to be
// unset.
void expect_windows(Layout layout, double out_w, double out_h, const std::vector<Expected>& want) {
    const auto got = preset_windows(layout, out_w, out_h, 1920, 1080);
    // Stops this helper before it indexes past the shorter list; the calling test still goes on to
    // its next layout.
    ASSERT_EQ(got.size(), want.size()) << static_cast<int>(layout) << " at " << out_w << "x" << out_h;
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "layout " << static_cast<int>(layout) << " window " << i << " at "
                                        << out_w << "x" << out_h);
        EXPECT_EQ(got[i].window.frame, want[i].frame);
        EXPECT_EQ(got[i].intent, want[i].intent);
        // A preset only places windows and states intents. Views and keys stay at their defaults
        // here, since follows are assigned in a later step.
        EXPECT_EQ(got[i].window.src, domain::plan::SrcView{}) << "neutral view";
        EXPECT_FALSE(got[i].window.keys.has_value());
        EXPECT_FALSE(got[i].window.broll.has_value());
        EXPECT_FALSE(got[i].window.contain);
        EXPECT_FALSE(got[i].window.facecam);
    }
}

TEST(PresetWindows, EveryLayoutInBothOrientations) {
    using I = WindowIntent;
    const double t = 1.0 / 3.0;
    const double tt = 2.0 / 3.0;
    // A square output is stacked just like a portrait one; of the sizes tried here, only 1920x1080
    // puts windows side by side.
    for (auto [w, h] : {std::pair{1080.0, 1920.0}, std::pair{1080.0, 1080.0}}) {
        expect_windows(Layout::Static, w, h, {{{0, 0, 1, 1}, I::Center}});
        expect_windows(Layout::Fill, w, h, {{{0, 0, 1, 1}, I::Speaker}});
        expect_windows(Layout::Split, w, h, {{{0, 0, 1, 0.5}, I::Subject}, {{0, 0.5, 1, 0.5}, I::Subject}});
        expect_windows(Layout::Three, w, h,
                       {{{0, 0, 1, 0.5}, I::Subject}, {{0, 0.5, 0.5, 0.5}, I::Subject},
                        {{0.5, 0.5, 0.5, 0.5}, I::Subject}});
        // The speaker's share comes first and the centre window takes the rest: at 1080x1920, 0.4
        // and 0.6 of the height are 768 and 1152 px.
        expect_windows(Layout::ScreenShare, w, h, {{{0, 0, 1, 0.4}, I::Speaker}, {{0, 0.4, 1, 0.6}, I::Center}});
        expect_windows(Layout::Gameplay, w, h, {{{0, 0, 1, 0.3}, I::Speaker}, {{0, 0.3, 1, 0.7}, I::Center}});
    }
    expect_windows(Layout::Split, 1920, 1080, {{{0, 0, 0.5, 1}, I::Subject}, {{0.5, 0, 0.5, 1}, I::Subject}});
    // Landscape changes the shape of Three, from one wide window above two halves to three equal
    // columns.
    expect_windows(Layout::Three, 1920, 1080,
                   {{{0, 0, t, 1}, I::Subject}, {{t, 0, t, 1}, I::Subject}, {{tt, 0, t, 1}, I::Subject}});
    expect_windows(Layout::ScreenShare, 1920, 1080, {{{0, 0, 0.4, 1}, I::Speaker}, {{0.4, 0, 0.6, 1}, I::Center}});
    expect_windows(Layout::Gameplay, 1920, 1080, {{{0, 0, 0.3, 1}, I::Speaker}, {{0.3, 0, 0.7, 1}, I::Center}});
    // Four is the same two by two grid in both orientations.
    for (auto [w, h] : {std::pair{1080.0, 1920.0}, std::pair{1920.0, 1080.0}})
        expect_windows(Layout::Four, w, h,
                       {{{0, 0, 0.5, 0.5}, I::Subject}, {{0.5, 0, 0.5, 0.5}, I::Subject},
                        {{0, 0.5, 0.5, 0.5}, I::Subject}, {{0.5, 0.5, 0.5, 0.5}, I::Subject}});
}

TEST(PresetWindows, FitContainsTheWholeSourceAtItsAspect) {
    auto fit = preset_windows(Layout::Fit, 1080, 1920, 1920, 1080);
    ASSERT_EQ(fit.size(), 1u);
    EXPECT_EQ(fit[0].intent, WindowIntent::Center);
    EXPECT_TRUE(fit[0].window.contain);
    // The view takes the aspect of the source, about 1.78, and not the 0.5625 of the output, so
    // nothing is cropped away.
    EXPECT_EQ(fit[0].window.src.aspect, 1920.0 / 1080.0);

    // The result is huge but finite, 6.4e11, where a plain division by zero would give infinity.
    auto flat = preset_windows(Layout::Fit, 1080, 1920, 640, 0);
    EXPECT_EQ(flat[0].window.src.aspect, 640 / 1e-9) << "a zero height divides by 1e-9";
}

// The inset is a 400 px square 48 px in from the top and right edges,
// whatever the orientation; checked back in pixels.
TEST(PresetWindows, FacecamInsetIsASquareInPixels) {
    for (auto [w, h] : {std::pair{1080.0, 1920.0}, std::pair{1920.0, 1080.0}, std::pair{1080.0, 1080.0}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        auto windows = preset_windows(Layout::Facecam, w, h, 1920, 1080);
        ASSERT_EQ(windows.size(), 2u);
        EXPECT_EQ(windows[0].window.frame, (NormRect{0, 0, 1, 1}));
        EXPECT_EQ(windows[0].intent, WindowIntent::Subject);
        EXPECT_FALSE(windows[0].window.facecam);
        const auto& inset = windows[1];
        EXPECT_EQ(inset.intent, WindowIntent::Speaker);
        EXPECT_TRUE(inset.window.facecam);
        const double shorter = std::min(w, h);
        // Sizes are given for a shorter side of 1080 px and grow with it. All three outputs here
        // have that side, so the scale is 1 and the inset is 400 px.
        const double scale = shorter / 1080.0;
        EXPECT_NEAR(inset.window.frame.w * w, 400 * scale, 1e-9);
        EXPECT_NEAR(inset.window.frame.h * h, 400 * scale, 1e-9);
        EXPECT_NEAR(inset.window.frame.y * h, 48 * scale, 1e-9);
        // The frame stores its left edge, so the right margin is what remains after x and the
        // width.
        EXPECT_NEAR((1 - inset.window.frame.x - inset.window.frame.w) * w, 48 * scale, 1e-9);
    }
    auto portrait = preset_windows(Layout::Facecam, 1080, 1920, 1920, 1080);
    // Portrait fractions written out: x is about 0.585, y 0.025, the width about 0.370 and the
    // height about 0.208. The vertical values are the horizontal ones times 1080/1920, which keeps
    // the inset square in pixels.
    EXPECT_EQ(portrait[1].window.frame,
              (NormRect{1 - 400.0 / 1080 - 48.0 / 1080, 1080.0 / 1920 * (48.0 / 1080), 400.0 / 1080,
                        1080.0 / 1920 * (400.0 / 1080)}));
}

TEST(PresetWindows, OnlyStaticAndFitNeverFollowPeople) {
    for (Layout l : {Layout::Static, Layout::Fit}) EXPECT_FALSE(follows_people(l));
    // ScreenShare and Gameplay belong here because one of their two windows follows the speaker.
    // Both lists are written by hand, so a new layout has to be added to one of them.
    for (Layout l : {Layout::Fill, Layout::Split, Layout::Three, Layout::Four, Layout::Facecam,
                     Layout::ScreenShare, Layout::Gameplay})
        EXPECT_TRUE(follows_people(l));
}

// The seam between people stacked one above the other, where a caption
// covers nobody's face.
TEST(PeopleSeam, OnlyWhereLayoutsStackPeople) {
    struct Case {
        Layout layout;
        double out_w, out_h;
        // Height of the seam as a fraction of the output, so 0.5 is 960 px down at 1080x1920;
        // empty when no people are stacked.
        std::optional<double> seam;
    };
    // Orientation matters for Split and Three, which lose the seam once their windows stand side
    // by side. Four keeps it in landscape because its grid still has two rows.
    const Case cases[] = {
        {Layout::Split, 1080, 1920, 0.5},       {Layout::Split, 1080, 1080, 0.5},
        {Layout::Split, 1920, 1080, std::nullopt}, {Layout::Three, 1080, 1920, 0.5},
        {Layout::Three, 1920, 1080, std::nullopt}, {Layout::Four, 1920, 1080, 0.5},
        {Layout::Fill, 1080, 1920, std::nullopt},  {Layout::Static, 1080, 1920, std::nullopt},
        {Layout::Fit, 1080, 1920, std::nullopt},   {Layout::Facecam, 1080, 1920, std::nullopt},
        // a screen or a game below the speaker is nobody's face
        {Layout::ScreenShare, 1080, 1920, std::nullopt}, {Layout::Gameplay, 1080, 1920, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << static_cast<int>(c.layout) << " at " << c.out_w << "x"
                                        << c.out_h);
        // The seam is worked out from the preset's own windows, so a change to their frames or
        // intents can change these results too.
        EXPECT_EQ(people_seam(preset_windows(c.layout, c.out_w, c.out_h, 1920, 1080)), c.seam);
    }
}

}  // namespace
}  // namespace vorlane::pipeline::plan::layout
