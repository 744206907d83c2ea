// Building a clip's render plan: segments, cutaways, aimed windows, the
// timeline layers, and the plan's JSON read back by the plan reader.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "json/record.h"
#include "pipeline/plan/aim.h"
#include "pipeline/plan/build.h"
#include "pipeline/plan_paths.h"
#include "support/testkit.h"

namespace vorlane::pipeline::plan {
namespace {

using domain::Clip;
using domain::TimeRange;
using domain::faces::PersonPath;
using domain::plan::NormRect;
using domain::plan::RenderPlan;
using domain::plan::SrcView;
using test::plan::still_path;

// Starts each test from the same inputs: a 1920x1080 source, a 1080x1920 output, the Fill layout
// and two b-roll assets, with no people, transcript or silences. Tests change the fields of
// inputs_ they need and call build, so a field that isn't set keeps its PlanInputs default.
class PlanBuild : public ::testing::Test {
protected:
    PlanBuild() {
        inputs_.layout = {"9:16", "Fill", domain::Quality::Hd};
        inputs_.src_w = 1920;
        inputs_.src_h = 1080;
        inputs_.out_w = 1080;
        inputs_.out_h = 1920;
        // The inputs hold a pointer to the fixture's own map, so assets added after this line are
        // seen too, and the map must live as long as inputs_ is used.
        inputs_.broll = &broll_;
        // The two assets differ in what the tests compare. The still is 800x600 and muted; the GIF
        // is not muted and is 1x1, small enough to show that the plan raises its sides to 2.
        broll_["still"] = ResolvedBroll{std::nullopt, "/lib/still.png", 800, 600, true, false, BrollKind::StillImage};
        broll_["gif"] = ResolvedBroll{std::nullopt, "/lib/loop.gif", 1, 1, false, false, BrollKind::AnimatedGif};
    }

    // Sets just the id and the kept ranges, in source milliseconds. The edit stays at its
    // defaults, so a test sees the effect of the edits it adds itself.
    static Clip clip(std::vector<TimeRange> segments) {
        Clip c;
        c.id = "c";
        c.segments = std::move(segments);
        return c;
    }

    // The default snap distance, whatever the environment says.
    test::ScopedEnv snap_{"VORLANE_CUT_SNAP_MS", std::nullopt};
    std::map<std::string, ResolvedBroll> broll_;
    PlanInputs inputs_;
};

TEST_F(PlanBuild, NoDurationNoPlan) {
    EXPECT_FALSE(build(clip({}), inputs_).has_value());
    // A range of zero length and one that ends before it starts both count as no duration. The
    // result is an empty optional, not a plan without segments.
    EXPECT_FALSE(build(clip({{5000, 5000}, {9000, 8000}}), inputs_).has_value());
}

TEST_F(PlanBuild, PlainClipWithoutFacesIsNeutral) {
    Clip c = clip({{1000, 4000}, {6000, 8000}});
    auto plan = build(c, inputs_);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->ratio, "9:16");
    ASSERT_EQ(plan->segments.size(), 2u);
    // Each kept range gives one segment with one window over the whole frame. Without people there
    // is nothing to aim at, so the view stays at its default and has no keys.
    for (const auto& s : plan->segments) {
        ASSERT_EQ(s.windows.size(), 1u);
        EXPECT_EQ(s.windows[0].frame, (NormRect{0, 0, 1, 1}));
        EXPECT_EQ(s.windows[0].src, SrcView{});
        EXPECT_FALSE(s.windows[0].keys.has_value());
    }
    EXPECT_TRUE(plan->color_fx.empty());
    EXPECT_FALSE(plan->caption.has_value()) << "captions on, but no transcript";
    EXPECT_FALSE(plan->censor.has_value());
    EXPECT_TRUE(plan->texts.empty());
    EXPECT_TRUE(plan->music.empty());
    EXPECT_TRUE(plan->watermarks.empty());
    EXPECT_TRUE(plan->voice_volume.empty());
}

TEST_F(PlanBuild, LayersSpanTheWholeClip) {
    struct Case {
        std::string effect;
        bool graded;
    };
    // An empty effect and "original" both mean no grade. The comparison is case-sensitive, so
    // "Original" is passed on as the name of an effect.
    for (const Case& c : std::vector<Case>{{"", false}, {"original", false}, {"Original", true}, {"vivid", true}}) {
        Clip cl = clip({{0, 3000}, {5000, 6000}});
        cl.edit.color_effect = c.effect;
        auto plan = build(cl, inputs_);
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->color_fx.size(), c.graded ? 1u : 0u) << c.effect;
        if (c.graded) {
            // Layer times are on the clip's timeline, where the kept ranges follow one another
            // without the gap: 3000 + 1000 = 4000 ms, although the source runs to 6000.
            EXPECT_EQ(plan->color_fx[0], (domain::plan::PlanFx{0, 4000, c.effect}));
        }
    }

    Clip cl = clip({{0, 3000}, {5000, 6000}});
    cl.edit.music_asset_id = "song-1";
    inputs_.branding.watermark_path = "/logos/mark.png";
    auto plan = build(cl, inputs_);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->music.size(), 1u);
    // One entry covers both ranges, so the music is not restarted at the cut between them.
    EXPECT_EQ(plan->music[0], (domain::plan::PlanMusic{"song-1", 0, 4000, 0, {}}));
    ASSERT_EQ(plan->watermarks.size(), 1u);
    // Only the path was set, so the figures after the times are what the plan takes when the
    // branding leaves them alone.
    EXPECT_EQ(plan->watermarks[0], (domain::plan::PlanWatermark{"/logos/mark.png", 0, 4000, 0.85, 0.08, 12, 100}));
}

TEST_F(PlanBuild, CutawayPiecesAndUnknownAssets) {
    Clip c = clip({{0, 5000}, {10'000, 20'000}});
    // An entry is an asset id, a start in source time and a duration. The still covers 12,000 to
    // 15,000 and divides the second kept range in three. The missing one would cover 1000 to 3000,
    // but the first range must stay in one piece.
    c.edit.broll = {{"still", 12'000, 3000}, {"missing", 1000, 2000}};
    auto plan = build(c, inputs_);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->segments.size(), 4u);
    const std::vector<std::pair<std::int64_t, std::int64_t>> bounds = {
        {0, 5000}, {10'000, 12'000}, {12'000, 15'000}, {15'000, 20'000}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(plan->segments[i].src_start_ms, bounds[i].first);
        EXPECT_EQ(plan->segments[i].src_end_ms, bounds[i].second);
    }
    EXPECT_EQ(plan->segments[0].windows.size(), 1u) << "the unknown asset gives no cutaway";
    const auto& cut = plan->segments[2].windows;
    // The windows are indexed below, so a wrong count has to stop the test here.
    ASSERT_EQ(cut.size(), 2u);
    // In this tall output the speaker keeps the top half and the asset takes the bottom half.
    EXPECT_EQ(cut[0].frame, (NormRect{0, 0, 1, 0.5}));
    EXPECT_FALSE(cut[0].broll.has_value());
    EXPECT_EQ(cut[1].frame, (NormRect{0, 0.5, 1, 0.5}));
    ASSERT_TRUE(cut[1].broll.has_value());
    const auto& b = *cut[1].broll;
    EXPECT_EQ(b.asset_id, "still");
    EXPECT_EQ(b.media, domain::plan::BrollMedia::Image);
    EXPECT_EQ(b.dims, (domain::plan::Dims{800, 600}));
    // The asset's window carries the source range it is shown over, which here is the same as that
    // of its segment.
    EXPECT_EQ(b.src_start_ms, 12'000);
    EXPECT_EQ(b.src_end_ms, 15'000);
    EXPECT_TRUE(b.muted);
    EXPECT_FALSE(b.keys.has_value());
}

TEST_F(PlanBuild, CutawaysKeepTheMainWindowOfAnyLayout) {
    // The output size comes first, then the source size.
    const Sizes sizes{1080, 1920, 1920, 1080};
    // Both paths start before 0 and end after 20,000, so a person is present at the edges of any
    // piece used here and no window has to deal with a missing face.
    const std::vector<PersonPath> paths = {still_path(1, -100, 20'100, 0.3f), still_path(2, -100, 20'100, 0.7f)};
    const std::vector<domain::active_speaker::SpeakerTurn> turns = {{0, 1}};
    const broll::BrollWindow window{"gif", 12'000, 15'000};

    // Calls the cutaway step without build. Of the four windows of this layout the first is kept
    // and moved to the top half; the asset replaces the others, so two windows come back and not
    // five.
    auto four = cutaway_windows(window, broll_.at("gif"), layout::Layout::Four, 12'000, 15'000, {paths, turns}, sizes);
    ASSERT_EQ(four.size(), 2u);
    EXPECT_EQ(four[0].frame, (NormRect{0, 0, 1, 0.5}));
    ASSERT_TRUE(four[0].keys.has_value()) << "the first quadrant is a subject window";
    // The still view of a followed window is that of its first key, so the two agree at the start
    // of the piece.
    EXPECT_EQ(four[0].src, four[0].keys->front().view);
    ASSERT_TRUE(four[1].broll.has_value());
    EXPECT_EQ(four[1].broll->media, domain::plan::BrollMedia::Footage) << "a GIF plays as footage";
    EXPECT_EQ(four[1].broll->dims, (domain::plan::Dims{2, 2})) << "sides raised to 2";
    EXPECT_FALSE(four[1].broll->muted);

    auto facecam =
        cutaway_windows(window, broll_.at("gif"), layout::Layout::Facecam, 12'000, 15'000, {}, sizes);
    ASSERT_EQ(facecam.size(), 2u);
    // Facecam's main window becomes an ordinary one in a cutaway: the flag is cleared along with
    // its place in the layout.
    EXPECT_FALSE(facecam[0].facecam);
    EXPECT_EQ(facecam[0].src, SrcView{}) << "no people: neutral";
    EXPECT_FALSE(facecam[0].keys.has_value());

    // The same people and turns as in the first call, so the missing keys come from the layout and
    // not from a lack of faces.
    auto fit = cutaway_windows(window, broll_.at("gif"), layout::Layout::Fit, 12'000, 15'000, {paths, turns}, sizes);
    EXPECT_TRUE(fit[0].contain);
    EXPECT_FALSE(fit[0].keys.has_value()) << "a centre window is never followed";
}

TEST_F(PlanBuild, WindowsFollowPeoplePerPiece) {
    const std::vector<PersonPath> paths = {still_path(1, -100, 20'100, 0.3f)};
    const std::vector<domain::active_speaker::SpeakerTurn> turns = {{0, 1}};
    inputs_.paths = paths;
    inputs_.turns = turns;
    auto plan = build(clip({{1000, 4000}, {8000, 9000}}), inputs_);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->segments.size(), 2u);
    // Both pieces come from one path, but each gets its own keys, starting at 1000 and at 8000.
    // Keys that began at the start of the clip would be wrong for the second piece.
    for (const auto& s : plan->segments) {
        ASSERT_TRUE(s.windows[0].keys.has_value());
        EXPECT_EQ(s.windows[0].keys->front().t_ms, s.src_start_ms) << "keys over the piece's own range";
        // The path holds a float, and 0.3f differs slightly from the double 0.3, hence the
        // tolerance.
        EXPECT_NEAR(s.windows[0].src.cx, 0.3, 1e-6);
    }

    // The people stay in the inputs. Fit shows the whole picture at the aspect of the source, 1920
    // / 1080, and does not follow them.
    inputs_.layout.mode = "Fit";
    plan = build(clip({{1000, 4000}}), inputs_);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->segments[0].windows.size(), 1u);
    EXPECT_TRUE(plan->segments[0].windows[0].contain);
    EXPECT_EQ(plan->segments[0].windows[0].src.aspect, 1920.0 / 1080.0);
    EXPECT_FALSE(plan->segments[0].windows[0].keys.has_value());
}

TEST_F(PlanBuild, CutsSnapIntoSilences) {
    const std::vector<domain::peaks::SilenceSpan> silences = {{4800, 5400}};
    inputs_.silences = silences;
    auto plan = build(clip({{0, 5000}, {8000, 12'000}}), inputs_);
    ASSERT_TRUE(plan);
    // The cut at 5000 lies inside the silence and moves to its middle, (4800 + 5400) / 2 = 5100.
    // This lengthens the kept range by 100 ms.
    EXPECT_EQ(plan->segments[0].src_end_ms, 5100);
}

// With a frame rate, every piece starts on a frame time and holds whole
// frames: the kept ranges widen to frame times (the snapped cut 5100 up to
// the next), the b-roll window's edges move to the nearest frame time, and
// the caption times follow them.
TEST_F(PlanBuild, CutsAndBrollEdgesLandOnFrameTimes) {
    const std::vector<domain::peaks::SilenceSpan> silences = {{4800, 5400}};
    inputs_.silences = silences;
    Clip c = clip({{10, 5000}, {8013, 12'990}});
    c.edit.broll = {{"still", 9010, 2000}};
    c.edit.music_asset_id = "song";
    struct Case {
        double fps;
        std::vector<std::pair<std::int64_t, std::int64_t>> bounds;
    };
    const Case cases[] = {
        {0, {{10, 5100}, {8013, 9010}, {9010, 11'010}, {11'010, 12'990}}},
        {25, {{0, 5120}, {8000, 9000}, {9000, 11'000}, {11'000, 13'000}}},
        // 29.97 frames a second: frame 153 is at 5105.1 ms, 240 at 8008.0,
        // 270 at 9009.0, 330 at 11011.0 and 390 at 13013.0.
        {30000.0 / 1001.0, {{0, 5105}, {8008, 9009}, {9009, 11'011}, {11'011, 13'013}}},
    };
    // The case of 0 has no frame grid, so the silence snap alone moves a cut. At 25 frames a
    // second a frame lasts 40 ms: the snapped 5100 goes up to 5120, 8013 down to 8000 and 12,990
    // up to 13,000, while the b-roll edges 9010 and 11,010 go to the nearest frame times, 9000 and
    // 11,000.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fps);
        inputs_.fps = k.fps;
        auto plan = build(c, inputs_);
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->segments.size(), k.bounds.size());
        for (std::size_t i = 0; i < k.bounds.size(); ++i) {
            EXPECT_EQ(plan->segments[i].src_start_ms, k.bounds[i].first) << i;
            EXPECT_EQ(plan->segments[i].src_end_ms, k.bounds[i].second) << i;
        }
        // Pieces 1 to 3 touch, so their length is the last end less the second start; the first
        // piece is added to it. At 25 frames a second that is 5000 + 5120 = 10,120 ms. The music
        // must end with the moved cuts and not with the times the clip asked for.
        const std::int64_t total = k.bounds.back().second - k.bounds[1].first + k.bounds[0].second - k.bounds[0].first;
        ASSERT_EQ(plan->music.size(), 1u);
        EXPECT_EQ(plan->music[0].tl_end_ms, total);
    }
}

// A caption at the default place would sit on the lower face where a layout
// stacks people one above the other: there it goes on the seam between
// them. A place the settings chose, and every other layout, keep theirs.
TEST_F(PlanBuild, CaptionAtTheDefaultPlaceLeavesStackedFacesFree) {
    domain::transcript::Transcript transcript;
    transcript.language = "en";
    transcript.segments.push_back({"Hello there", 1000, 2000, {{"Hello", 1000, 1400, 0.9f}, {"there", 1500, 2000, 0.9f}}});
    // The plan gets a caption only with a transcript, and its words lie inside the 0 to 3000 ms
    // range built below. The inputs keep a pointer, so the transcript must outlive the calls to
    // build.
    inputs_.transcript = &transcript;
    // The default place is read from the type and not written as numbers, so the table stays right
    // if the defaults change.
    const domain::CaptionConfig defaults;
    struct Case {
        std::string mode;
        std::uint32_t out_w, out_h;
        double x, y;
        double want_y;
    };
    // The seam is at 0.5 because the rows are of equal height. The shape of the output matters as
    // well as the mode: Split stacks people in a tall or square frame but sets them side by side
    // in a wide one. Moving x or y alone is enough to count as a chosen place.
    const Case cases[] = {
        {"Split", 1080, 1920, defaults.x, defaults.y, 0.5},
        {"Split", 1080, 1080, defaults.x, defaults.y, 0.5},
        {"Three", 1080, 1920, defaults.x, defaults.y, 0.5},
        {"Four", 1920, 1080, defaults.x, defaults.y, 0.5},
        {"Split", 1920, 1080, defaults.x, defaults.y, defaults.y},  // side by side: nobody below
        {"Fill", 1080, 1920, defaults.x, defaults.y, defaults.y},
        {"ScreenShare", 1080, 1920, defaults.x, defaults.y, defaults.y},  // a screen below
        {"Split", 1080, 1920, defaults.x, 0.3, 0.3},                      // chosen
        {"Split", 1080, 1920, 0.4, defaults.y, defaults.y},                // chosen
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode + " " + std::to_string(k.out_w) + "x" + std::to_string(k.out_h) + " at " +
                     std::to_string(k.x) + "," + std::to_string(k.y));
        // Each field that the cases vary is set again on every pass, so no case depends on the one
        // before it.
        inputs_.layout.mode = k.mode;
        inputs_.out_w = k.out_w;
        inputs_.out_h = k.out_h;
        inputs_.captions.x = k.x;
        inputs_.captions.y = k.y;
        auto plan = build(clip({{0, 3000}}), inputs_);
        ASSERT_TRUE(plan);
        ASSERT_TRUE(plan->caption.has_value());
        // Leaving the faces free changes the height alone; x stays as it was set, even where the
        // caption moves to the seam.
        EXPECT_DOUBLE_EQ(plan->caption->x, k.x);
        EXPECT_DOUBLE_EQ(plan->caption->y, k.want_y);
    }
}

// A kept range widens to the frame grid: its start to the frame time at or
// before it, its end to the one at or after it, so a clip that starts on a
// word's start or ends on a word's end never cuts into that word (the
// nearest frame time can lie up to half a frame inside it). Ranges less than
// a frame apart play as one.
TEST_F(PlanBuild, KeptRangesWidenToFrameTimes) {
    constexpr double kNtsc = 30000.0 / 1001.0;  // frame 152 at 5071.7 ms, 153 at 5105.1, 240 at 8008.0, 241 at 8041.4
    struct Case {
        double fps;
        std::vector<TimeRange> kept;
        std::vector<std::pair<std::int64_t, std::int64_t>> played;
    };
    // At 25 frames a second 387 is frame 9.7 and goes down to 360, and 11,333 is frame 283.3 and
    // goes up to 11,360. The ranges that end at 2010 and start at 2030 widen to 2040 and 2000,
    // overlap, and become one. At the NTSC rate frame times are cut to whole milliseconds, 5071.7
    // to 5071, and a start of 5105 counts as on frame 153 although its exact time is 5105.1;
    // otherwise ranges already on the grid would grow by a frame.
    const Case cases[] = {
        {25, {{387, 11'333}}, {{360, 11'360}}},
        {25, {{400, 11'320}}, {{400, 11'320}}},
        {25, {{1000, 2013}, {3027, 4000}}, {{1000, 2040}, {3000, 4000}}},
        {25, {{1000, 2010}, {2030, 4000}}, {{1000, 4000}}},
        {kNtsc, {{5100, 8013}}, {{5071, 8041}}},
        {kNtsc, {{5105, 8008}}, {{5105, 8008}}},
        {0, {{387, 11'333}}, {{387, 11'333}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.kept.front().start_ms) + ".." + std::to_string(k.kept.back().end_ms) + " at " +
                     std::to_string(k.fps));
        inputs_.fps = k.fps;
        auto plan = build(clip(k.kept), inputs_);
        ASSERT_TRUE(plan);
        std::vector<std::pair<std::int64_t, std::int64_t>> played;
        // Comparing the whole list also catches ranges that should have been joined but were
        // returned as two segments.
        for (const auto& segment : plan->segments) played.emplace_back(segment.src_start_ms, segment.src_end_ms);
        EXPECT_EQ(played, k.played);
    }
}

TEST_F(PlanBuild, PlanJsonReadsBack) {
    const std::vector<PersonPath> paths = {still_path(1, -100, 20'100, 0.3f), still_path(2, -100, 20'100, 0.7f)};
    // The speaker changes at 6000, inside the first kept range, so the plan is built from two
    // people and more than one turn.
    const std::vector<domain::active_speaker::SpeakerTurn> turns = {{0, 1}, {6000, 2}};
    inputs_.paths = paths;
    inputs_.turns = turns;
    inputs_.layout.mode = "Facecam";
    inputs_.branding.watermark_path = "/logos/mark.png";
    // The gap between the ranges, the grade, the music, the watermark and the cutaway fill many
    // parts of the plan at once; a part left empty would say little about how it is written and
    // read.
    Clip c = clip({{0, 9000}, {10'000, 20'000}});
    c.edit.color_effect = "warm";
    c.edit.music_asset_id = "song";
    c.edit.broll = {{"still", 12'000, 3000}};
    auto plan = build(c, inputs_);
    ASSERT_TRUE(plan);

    auto text = domain::plan::write_storable(*plan);
    ASSERT_TRUE(text) << text.error().technical_text();
    auto back = json::read_text<RenderPlan>(*text);
    ASSERT_TRUE(back) << back.error().message;
    // Compares the complete plans, numbers included, so a field that the writer drops or the
    // reader rounds makes this fail if the plan's equality covers it.
    EXPECT_EQ(*back, *plan);
    // Windows without keys are written with "keys": null.
    EXPECT_NE(text->find("\"keys\":null"), std::string::npos);
}

}  // namespace
}  // namespace vorlane::pipeline::plan
