/*
 * Checks how the layers laid over a planned video are read from JSON and written back: censor
 * spans, music, texts, captions, effects and watermarks. Each test pairs tables of texts and
 * expected messages with exact comparisons of the rewritten form. Together they fix which members
 * are required, which have defaults, and how strictly number types are kept apart. Ranges and
 * overlaps are not checked at this level.
 */
#include "domain/plan_layers.h"

#include "analysis_read_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace vorlane::domain::plan;
using vorlane::testing::check_read_cases;
using vorlane::testing::rewrite;
namespace json = vorlane::json;

// Inserted as raw JSON by text_item and the caption tests, so it has to stay a complete object.
const std::string kStyle = R"({"font":"Anton","weight":700,"color":"#ffffff"})";

// Builds a text layer up to its style and leaves x, y and size to the caller, so that a case can
// omit or spoil one of them. The members follow the style directly and must start with a comma.
std::string text_item(const std::string& members) {
    return R"({"tl_start_ms":0,"tl_end_ms":1500,"content":"Hi","style":)" + kStyle + members + "}";
}

TEST(PlanLayersJson, CensorWithoutSoundEffect) {
    auto censor = json::read_text<PlanCensor>(R"({"spans":[]})");
    ASSERT_TRUE(censor);
    EXPECT_TRUE(censor->spans.empty());
    EXPECT_FALSE(censor->sfx_asset_id);
    // The absent sound effect is written as an explicit null, so the key is present in the output
    // either way.
    EXPECT_EQ(json::write(*censor), R"({"spans":[],"sfx_asset_id":null})");
    // The sound effect may be absent or null, while spans and both ends of a span are required.
    check_read_cases<PlanCensor>({
        {"null sound effect", R"({"spans":[{"tl_start_ms":1,"tl_end_ms":2}],"sfx_asset_id":null})", ""},
        {"no spans", R"({"sfx_asset_id":"x"})", "missing field `spans`"},
        {"span without end", R"({"spans":[{"tl_start_ms":1}]})", "missing field `tl_end_ms`"},
    });
}

TEST(PlanLayersJson, MusicVolumeDefaultsToEmptyAndIsWrittenLast) {
    // The input has an unknown volume_note in front and no volume. The note is dropped, and volume
    // appears at the end as an empty list.
    EXPECT_EQ(rewrite<PlanMusic>(R"({"volume_note":1,"asset_id":"s","tl_start_ms":5000,"tl_end_ms":8000,)"
                                 R"("song_offset_ms":2000})"),
              R"({"asset_id":"s","tl_start_ms":5000,"tl_end_ms":8000,"song_offset_ms":2000,"volume":[]})");
    auto music = json::read_text<PlanMusic>(
        R"({"asset_id":"s","tl_start_ms":5000,"tl_end_ms":8000,"song_offset_ms":2000,)"
        R"("volume":[{"t_ms":0,"db":0},{"t_ms":3000,"db":-12}]})");
    ASSERT_TRUE(music);
    // The levels were given as the integers 0 and -12 and arrive as floating point values, while
    // the times stay integers.
    EXPECT_EQ(music->volume, (std::vector<VolumePoint>{{0, 0.0}, {3000, -12.0}}));
    // Leaving volume out gives an empty list, but null is refused: the default applies to an
    // absent key only.
    check_read_cases<PlanMusic>({
        {"null volume", R"({"asset_id":"s","tl_start_ms":0,"tl_end_ms":1,"song_offset_ms":0,"volume":null})",
         "invalid type: null, expected a sequence"},
        {"no song offset", R"({"asset_id":"s","tl_start_ms":0,"tl_end_ms":1})", "missing field `song_offset_ms`"},
        {"negative times are kept", R"({"asset_id":"s","tl_start_ms":-5,"tl_end_ms":1,"song_offset_ms":-3})", ""},
    });
}

TEST(PlanLayersJson, TextReadCases) {
    // Positions accept integers and fractions, but size must be a whole number within u32, so
    // 4294967295 is the largest and 4294967296 is refused. Times must be written as integers:
    // 2.5e2 is a whole number in value, yet its exponent makes it floating point, and the message
    // shows it as 250.0.
    check_read_cases<PlanText>({
        {"complete", text_item(R"(,"x":0.5,"y":0.2,"size":40)"), ""},
        {"integer x reads as a float", text_item(R"(,"x":1,"y":0,"size":0)"), ""},
        {"no size", text_item(R"(,"x":0.5,"y":0.2)"), "missing field `size`"},
        {"fractional size", text_item(R"(,"x":0.5,"y":0.2,"size":12.5)"),
         "invalid type: floating point `12.5`, expected u32"},
        {"negative size", text_item(R"(,"x":0.5,"y":0.2,"size":-1)"), "invalid value: integer `-1`, expected u32"},
        {"size beyond u32", text_item(R"(,"x":0.5,"y":0.2,"size":4294967296)"),
         "invalid value: integer `4294967296`, expected u32"},
        {"largest size", text_item(R"(,"x":0.5,"y":0.2,"size":4294967295)"), ""},
        {"keys are case-sensitive",
         R"({"tl_start_ms":0,"tl_end_ms":1,"Content":"Hi","style":)" + kStyle + R"(,"x":0,"y":0,"size":1})",
         "missing field `content`"},
        {"time with a fraction",
         R"({"tl_start_ms":250.0,"tl_end_ms":1,"content":"Hi","style":)" + kStyle + R"(,"x":0,"y":0,"size":1})",
         "invalid type: floating point `250.0`, expected i64"},
        {"time with an exponent",
         R"({"tl_start_ms":2.5e2,"tl_end_ms":1,"content":"Hi","style":)" + kStyle + R"(,"x":0,"y":0,"size":1})",
         "invalid type: floating point `250.0`, expected i64"},
        {"style without font", R"({"tl_start_ms":0,"tl_end_ms":1,"content":"Hi","style":{"weight":1,"color":"#f"},)"
                               R"("x":0,"y":0,"size":1})",
         "missing field `font`"},
    });
    // An unknown key is skipped and not written back; absent style members stay out.
    EXPECT_EQ(rewrite<PlanText>(text_item(R"(,"id":"t1","x":1,"y":0.25,"size":40)")),
              R"({"tl_start_ms":0,"tl_end_ms":1500,"content":"Hi","style":{"font":"Anton","weight":700,)"
              R"("color":"#ffffff"},"x":1.0,"y":0.25,"size":40})");
}

TEST(PlanLayersJson, CaptionReadCases) {
    // Left open without its closing brace, so that each case can add its own pages, or none, and
    // then close the object.
    const std::string head = R"({"tl_start_ms":0,"tl_end_ms":4000,"x":0.5,"y":0.82,"size":50,)"
                             R"("style":{"base":)" + kStyle + R"(,"active":{"color":"#ffd60a","sizeScale":1.1}})";
    check_read_cases<PlanCaption>({
        {"no pages", head + "}", "missing field `pages`"},
        {"empty pages", head + R"(,"pages":[]})", ""},
        {"page without words", head + R"(,"pages":[{"start_ms":0,"end_ms":900}]})", "missing field `words`"},
        {"word without text", head + R"(,"pages":[{"start_ms":0,"end_ms":9,"words":[{"start_ms":0,"end_ms":1}]}]})",
         "missing field `text`"},
        {"style without base", R"({"tl_start_ms":0,"tl_end_ms":1,"x":0,"y":0,"size":1,"style":{},"pages":[]})",
         "missing field `base`"},
    });
    // Already in written form, with keys in declared order and fractions where floats are
    // expected, so the rewrite below must return it unchanged.
    std::string full = head + R"(,"pages":[{"start_ms":0,"end_ms":900,"words":[{"text":"Hi,","start_ms":0,)"
                              R"("end_ms":400}]}]})";
    EXPECT_EQ(rewrite<PlanCaption>(full),
              R"({"tl_start_ms":0,"tl_end_ms":4000,"x":0.5,"y":0.82,"size":50,"style":{"base":{"font":"Anton",)"
              R"("weight":700,"color":"#ffffff"},"active":{"color":"#ffd60a","sizeScale":1.1}},"pages":[{)"
              R"("start_ms":0,"end_ms":900,"words":[{"text":"Hi,","start_ms":0,"end_ms":400}]}]})");
}

// The effect ends before it starts, at 4000 against 6000, and is still kept. Code that uses these
// records cannot rely on ordered times.
TEST(PlanLayersJson, FxAndWatermarkKeepTheirValuesAsGiven) {
    // The records check nothing: unknown effect names, overlaps and values
    // beyond the renderer's ranges are kept for the renderer to handle.
    EXPECT_EQ(rewrite<PlanFx>(R"({"tl_start_ms":6000,"tl_end_ms":4000,"effect":"Vivid"})"),
              R"({"tl_start_ms":6000,"tl_end_ms":4000,"effect":"Vivid"})");
    // Values stay the same but take the written form of their type: y given as -1 becomes -1.0,
    // while size and opacity remain integers.
    EXPECT_EQ(rewrite<PlanWatermark>(R"({"path":"/l.png","tl_start_ms":0,"tl_end_ms":1,"x":1.5,"y":-1,)"
                                     R"("size":0,"opacity":150})"),
              R"({"path":"/l.png","tl_start_ms":0,"tl_end_ms":1,"x":1.5,"y":-1.0,"size":0,"opacity":150})");
    // Opacity may exceed 100 but not change its type: 1.0 is refused because it is floating point.
    check_read_cases<PlanWatermark>({
        {"opacity as a float", R"({"path":"p","tl_start_ms":0,"tl_end_ms":1,"x":0,"y":0,"size":1,"opacity":1.0})",
         "invalid type: floating point `1.0`, expected u32"},
        {"no path", R"({"tl_start_ms":0,"tl_end_ms":1,"x":0,"y":0,"size":1,"opacity":1})", "missing field `path`"},
    });
}

}  // namespace
