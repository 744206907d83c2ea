// Plans built by the page's editor model (tests/fixtures/page_plans.json, kept
// in step with the builder by the page's own test) read with the plan reader:
// every one reads from text and from a parsed value, writes back to the same
// JSON, and carries the values the editor put in.
#include "domain/render_plan.h"

#include "support/testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

using namespace vorlane::domain::plan;
namespace json = vorlane::json;

// Holds each plan twice under its case name: the JSON as found, and the parsed form. A plan that
// the reader rejects is present in raw only, so the two maps can differ in size.
struct PagePlans {
    std::map<std::string, nlohmann::json> raw;
    std::map<std::string, RenderPlan> read;
};

const PagePlans& page_plans() {
    // The static is filled by the first call and shared by all later ones, so the file is parsed
    // once per run and references into the maps stay valid until the program ends.
    static const PagePlans plans = [] {
        PagePlans out;
        std::ifstream in(vorlane::test::fixtures_dir() / "page_plans.json", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // With exceptions off, bad text gives a discarded value. A missing file leads to the same
        // place: the stream yields no text, parsing fails, the value is not an array, and the
        // result is two empty maps.
        const nlohmann::json cases = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
        if (!cases.is_array()) return out;
        for (const auto& c : cases) {
            const std::string name = c.value("name", "");
            // Assignment by name means that two cases with one name would collapse into one entry,
            // which the count of plans checked below would reveal. A case without "plan" makes
            // at() throw.
            out.raw[name] = c.at("plan");
            // A read error is not reported here. The round-trip test reads the raw plan again and
            // prints the message.
            if (auto plan = json::read_value<RenderPlan>(c.at("plan"))) out.read[name] = std::move(*plan);
        }
        return out;
    }();
    return plans;
}

const RenderPlan& plan(const std::string& name) {
    const auto& read = page_plans().read;
    const auto it = read.find(name);
    if (it == read.end()) {
        // Marks the test as failed but does not leave it, since this function must still return a
        // plan. The caller gets an empty one, and its size assertions end the test before any
        // element is indexed.
        ADD_FAILURE() << "no readable page plan named " << name;
        // Static, so that the returned reference outlives the call.
        static const RenderPlan empty;
        return empty;
    }
    return it->second;
}

TEST(PagePlans, EveryPlanReadsFromTextAndValueAndWritesBackUnchanged) {
    const auto& plans = page_plans();
    // Without this count, an unread file would leave the loop with nothing to do and the test
    // would pass.
    ASSERT_EQ(plans.raw.size(), 4u) << "tests/fixtures/page_plans.json is missing or was not read";
    for (const auto& [name, raw] : plans.raw) {
        SCOPED_TRACE(name);
        auto from_value = json::read_value<RenderPlan>(raw);
        // Must come before the value is dereferenced. It ends the whole test, so plans later in
        // name order are not tried after a failure.
        ASSERT_TRUE(from_value.has_value()) << from_value.error().message;
        auto from_text = json::read_text<RenderPlan>(raw.dump());
        ASSERT_TRUE(from_text.has_value()) << from_text.error().message;
        EXPECT_TRUE(*from_text == *from_value);
        // Numbers compare by value (1 and 1.0 are equal), keys and order of lists exactly.
        EXPECT_EQ(nlohmann::json::parse(json::write(*from_value)), raw);
    }
}

TEST(PagePlans, EveryPlanPassesTheExportChecks) {
    // Goes over the plans that could be read; a rejected one fails in the test above instead.
    for (const auto& [name, p] : page_plans().read) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(p.segments.empty());
        for (const PlanSegment& s : p.segments) {
            // Strictly greater, so a segment of zero length fails too. Each segment needs between
            // one and six windows.
            EXPECT_GT(s.src_end_ms, s.src_start_ms);
            EXPECT_GE(s.windows.size(), 1u);
            EXPECT_LE(s.windows.size(), 6u);
        }
    }
}

TEST(PagePlans, SegmentsWindowsAndKeysSurvive) {
    const RenderPlan& fill = plan("fill_followed_with_every_layer");
    ASSERT_EQ(fill.segments.size(), 2u);
    EXPECT_EQ(fill.ratio, "9:16");
    EXPECT_EQ(fill.segments[0].src_start_ms, 10000);
    EXPECT_EQ(fill.segments[0].src_end_ms, 20200);  // snapped into the silence
    // at() throws when the window is missing, and GoogleTest turns that into a failure, where
    // plain indexing would be undefined.
    const PlanWindow& followed = fill.segments[0].windows.at(0);
    ASSERT_TRUE(followed.keys.has_value());
    ASSERT_EQ(followed.keys->size(), 2u);
    EXPECT_EQ((*followed.keys)[0].ease, Ease::None);
    // 12500 lies within the segment's own range of 10000 to 20200.
    EXPECT_EQ((*followed.keys)[1].t_ms, 12500);
    EXPECT_EQ((*followed.keys)[1].ease, Ease::Linear);
    EXPECT_DOUBLE_EQ((*followed.keys)[1].view.cx, 0.62);
    EXPECT_FALSE((*followed.keys)[1].view.aspect.has_value());
    // A window without movement has no key list at all, which is different from an empty list.
    EXPECT_FALSE(fill.segments[1].windows.at(0).keys.has_value());
    EXPECT_FALSE(fill.segments[1].windows.at(0).broll.has_value());

    const RenderPlan& facecam = plan("facecam_landscape_fit_and_empty_segment");
    ASSERT_EQ(facecam.segments.size(), 2u);  // the empty segment was left out
    const PlanWindow& inset = facecam.segments[0].windows.at(1);
    EXPECT_TRUE(inset.facecam);
    EXPECT_FALSE(facecam.segments[0].windows.at(0).facecam);
    EXPECT_NEAR(inset.frame.h, 400.0 / 1080.0, 1e-12);
    // Frame sizes are fractions of the output, so equal numbers would not make a square. Here h is
    // 400/1080 and w is h * 9/16, about 0.2083; on a 1920 by 1080 picture both sides are 400
    // pixels. The tolerance allows for rounding in the division.
    EXPECT_NEAR(inset.frame.w * 16, inset.frame.h * 9, 1e-12);
    EXPECT_EQ(inset.keys->at(0).t_ms, 10000);
    EXPECT_EQ(inset.keys->at(1).ease, Ease::EaseInOut);
    const PlanWindow& fit = facecam.segments[1].windows.at(0);
    EXPECT_TRUE(fit.contain);
    // The contained window carries the aspect of its source, about 1.778, whereas the view of the
    // followed window above has none.
    ASSERT_TRUE(fit.src.aspect.has_value());
    EXPECT_DOUBLE_EQ(*fit.src.aspect, 1920.0 / 1080.0);
}

TEST(PagePlans, BrollSurvives) {
    const RenderPlan& custom = plan("custom_broll_and_every_preset");
    ASSERT_EQ(custom.segments.size(), 7u);
    // The second segment has three windows: the inserted footage is at index 1 and the facecam at
    // index 2.
    const auto& windows = custom.segments[1].windows;
    ASSERT_EQ(windows.size(), 3u);
    ASSERT_TRUE(windows[1].broll.has_value());
    const PlanBroll& b = *windows[1].broll;
    EXPECT_EQ(b.asset_id, "builtin:footage/city.mp4");
    EXPECT_EQ(b.media, BrollMedia::Footage);
    // The parentheses keep the comma inside the braces from splitting the macro argument.
    EXPECT_EQ(b.dims, (Dims{1280, 720}));
    // These two times cut five seconds, 30000 to 35000, out of the footage.
    EXPECT_EQ(b.src_start_ms, 30000);
    EXPECT_EQ(b.src_end_ms, 35000);
    EXPECT_FALSE(b.muted);
    ASSERT_EQ(b.volume.size(), 1u);
    EXPECT_DOUBLE_EQ(b.volume[0].db, -6);
    ASSERT_TRUE(b.keys.has_value());
    EXPECT_EQ(b.keys->at(1).ease, Ease::EaseOut);
    EXPECT_TRUE(windows[2].facecam);
    EXPECT_EQ(custom.segments[4].windows.size(), 4u);  // Four
}

TEST(PagePlans, LayersSurvive) {
    const RenderPlan& fill = plan("fill_followed_with_every_layer");
    ASSERT_EQ(fill.color_fx.size(), 3u);
    EXPECT_EQ(fill.color_fx[1].effect, "noir");
    EXPECT_EQ(fill.color_fx[1].tl_start_ms, 4000);
    // End times such as 6001 and starts such as 251 are deliberately precise to the millisecond:
    // rounding to tenths of a second anywhere on the way would show here.
    EXPECT_EQ(fill.color_fx[1].tl_end_ms, 6001);
    ASSERT_EQ(fill.texts.size(), 1u);
    EXPECT_EQ(fill.texts[0].content, "Wait for it\nreally");
    EXPECT_EQ(fill.texts[0].tl_start_ms, 251);
    ASSERT_TRUE(fill.caption.has_value());
    ASSERT_GE(fill.caption->pages.size(), 1u);
    ASSERT_EQ(fill.caption->pages[0].words.size(), 4u);
    // The masked spelling is plain text in the plan, and the reader passes it through as it
    // stands.
    EXPECT_EQ(fill.caption->pages[0].words[2].text, "da**");
    EXPECT_EQ(fill.caption->pages[0].words[3].text, "pal.");
    ASSERT_TRUE(fill.censor.has_value());
    EXPECT_EQ(fill.censor->sfx_asset_id, "builtin:sfx/beep.mp3");
    ASSERT_EQ(fill.censor->spans.size(), 1u);
    EXPECT_EQ(fill.censor->spans[0].tl_start_ms, 960);
    ASSERT_EQ(fill.music.size(), 3u);
    EXPECT_EQ(fill.music[2].asset_id, "song-1");
    EXPECT_EQ(fill.music[2].song_offset_ms, 8000);
    // The size is asserted first because the next line indexes the second volume point.
    ASSERT_EQ(fill.music[1].volume.size(), 2u);
    EXPECT_DOUBLE_EQ(fill.music[1].volume[1].db, -12);
    ASSERT_EQ(fill.watermarks.size(), 1u);
    EXPECT_DOUBLE_EQ(fill.watermarks[0].x, 0.85);
    // Opacity is a whole number, while the position above it is a fraction.
    EXPECT_EQ(fill.watermarks[0].opacity, 90u);
    ASSERT_EQ(fill.voice_volume.size(), 2u);
    EXPECT_EQ(fill.voice_volume[1].t_ms, 18001);

    // The opposite extreme, a plan with no layers. Single layers such as the caption are then
    // absent, list layers are empty, and the ratio is the word "none" rather than a missing value.
    const RenderPlan& none = plan("no_job_no_layers");
    EXPECT_EQ(none.ratio, "none");
    EXPECT_FALSE(none.caption.has_value());
    EXPECT_FALSE(none.censor.has_value());
    EXPECT_TRUE(none.music.empty());
    EXPECT_TRUE(none.watermarks.empty());
}

}  // namespace
