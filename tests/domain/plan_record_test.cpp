/*
 * Checks the JSON form of a whole render plan, from its segments and windows down to keys and
 * inserted footage. One full plan in written form serves as the reference for byte-exact
 * rewriting, for agreement of the two readers and for the storable writer. Short builders wrap a
 * single window or broll object into a small plan, so each error case can spoil one place. The
 * last test damages copies of the full plan with numbers that are not finite and expects the
 * storable writer to refuse them, except in the optional aspect.
 */
#include "domain/render_plan.h"

#include "analysis_read_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace vorlane::domain::plan;
using vorlane::testing::check_read_cases;
using vorlane::testing::ReadCase;
using vorlane::testing::rewrite;
namespace json = vorlane::json;

// Every member of every source-side record set, in written form.
const std::string kFullPlan =
    R"({"ratio":"9:16","segments":[{"src_start_ms":1000,"src_end_ms":5000,"windows":[)"
    R"({"frame":{"x":0.0,"y":0.0,"w":1.0,"h":0.5},"facecam":false,"contain":true,)"
    R"("src":{"cx":0.5,"cy":0.4,"zoom":1.2,"aspect":0.5625},)"
    R"("keys":[{"t_ms":1000,"view":{"cx":0.5,"cy":0.4,"zoom":1.0,"aspect":null},"ease":"none"},)"
    R"({"t_ms":2000,"view":{"cx":0.6,"cy":0.4,"zoom":1.5,"aspect":null},"ease":"ease-in-out"}],)"
    R"("broll":{"asset_id":"builtin:footage/city.mp4","media":"footage","dims":{"w":1920,"h":1080},)"
    R"("src_start_ms":2000,"src_end_ms":3000,"view":{"cx":0.5,"cy":0.5,"zoom":1.0,"aspect":null},)"
    R"("keys":null,"muted":false,"volume":[{"t_ms":0,"db":-6.5},{"t_ms":500,"db":0.0}]}},)"
    R"({"frame":{"x":0.35,"y":0.6,"w":0.3,"h":0.3},"facecam":true,"contain":false,)"
    R"("src":{"cx":0.2,"cy":0.3,"zoom":2.0,"aspect":null},"keys":[],"broll":null}]}],)"
    R"("color_fx":[{"tl_start_ms":0,"tl_end_ms":4000,"effect":"warm"}],)"
    R"("texts":[{"tl_start_ms":0,"tl_end_ms":1500,"content":"Hello\nworld",)"
    R"("style":{"font":"Anton","weight":700,"color":"#ffffff"},"x":0.5,"y":0.2,"size":40}],)"
    R"("caption":{"tl_start_ms":0,"tl_end_ms":4000,"x":0.5,"y":0.82,"size":50,)"
    R"("style":{"base":{"font":"Anton","weight":400,"uppercase":true,"color":"#ffffff"},)"
    R"("active":{"color":"#ffd60a"}},"pages":[{"start_ms":0,"end_ms":900,"words":[)"
    R"({"text":"Hi,","start_ms":0,"end_ms":400},{"text":"th**e","start_ms":450,"end_ms":900}]}]},)"
    R"("censor":{"spans":[{"tl_start_ms":450,"tl_end_ms":900}],"sfx_asset_id":"builtin:sfx/beep.mp3"},)"
    R"("music":[{"asset_id":"song-1","tl_start_ms":0,"tl_end_ms":4000,"song_offset_ms":0,"volume":[]}],)"
    R"("voice_volume":[{"t_ms":0,"db":-3.0}],)"
    R"("watermarks":[{"path":"/data/logo.png","tl_start_ms":0,"tl_end_ms":4000,"x":0.85,"y":0.08,)"
    R"("size":12,"opacity":100}]})";

// Wraps one window, given as raw JSON, into a plan with one segment. Caption, censor, voice_volume
// and watermarks are left out on purpose, so their defaults come into play.
std::string plan_with_window(const std::string& window) {
    return R"({"ratio":"9:16","segments":[{"src_start_ms":0,"src_end_ms":1000,"windows":[)" + window +
           R"(]}],"color_fx":[],"texts":[],"music":[]})";
}

// Holds just the two required members of a window. The numbers are integers, so its rewritten form
// differs from this text.
const std::string kWindow = R"({"frame":{"x":0,"y":0,"w":1,"h":1},"src":{"cx":0.5,"cy":0.5,"zoom":1}})";

// Puts the broll last in an otherwise minimal window; the argument must be a complete JSON value.
std::string window_with_broll(const std::string& broll) {
    return R"({"frame":{"x":0,"y":0,"w":1,"h":1},"src":{"cx":0.5,"cy":0.5,"zoom":1},"broll":)" + broll + "}";
}

// A broll with its required members only. Anything in extra goes before the closing brace and must
// start with a comma.
std::string broll(const std::string& extra) {
    return R"({"asset_id":"a","media":"image","dims":{"w":640,"h":480},"src_start_ms":100,"src_end_ms":900,)"
           R"("view":{"cx":0.5,"cy":0.5,"zoom":1})" +
           extra + "}";
}

// Must stay below kWindow: objects in one source file are initialized in order of definition, and
// this one is built from that string at startup.
const std::string kMinimalPlan = plan_with_window(kWindow);

TEST(RenderPlanJson, FullPlanWritesBackByteForByte) {
    // Works because the reference is already in written form: keys in declared order, floats with
    // a decimal point and absent optionals as null. A member added to the records has to be added
    // to that text as well.
    EXPECT_EQ(rewrite<RenderPlan>(kFullPlan), kFullPlan);
    auto plan = json::read_text<RenderPlan>(kFullPlan);
    ASSERT_TRUE(plan);
    // Refers into the plan, which must outlive it. The at calls throw on a missing element instead
    // of reading past the end.
    const PlanWindow& w = plan->segments.at(0).windows.at(0);
    EXPECT_EQ(w.keys->at(1).ease, Ease::EaseInOut);
    EXPECT_EQ(w.broll->media, BrollMedia::Footage);
    EXPECT_EQ(w.broll->dims, (Dims{1920, 1080}));
    EXPECT_FALSE(w.broll->muted);
    // Compares an optional list with an empty one. The two are equal only if the list is present
    // and empty, so reading [] as none would fail here.
    EXPECT_EQ(plan->segments[0].windows[1].keys, std::vector<PlanKey>{});
}

TEST(RenderPlanJson, MinimalPlanTakesItsDefaultsAndWritesEveryKey) {
    auto plan = json::read_text<RenderPlan>(kMinimalPlan);
    // The message is streamed only when the assertion fails, so error() is not called on a plan
    // that was read.
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_FALSE(plan->caption);
    EXPECT_FALSE(plan->censor);
    EXPECT_TRUE(plan->voice_volume.empty());
    EXPECT_TRUE(plan->watermarks.empty());
    const PlanWindow& w = plan->segments[0].windows[0];
    EXPECT_FALSE(w.facecam);
    EXPECT_FALSE(w.contain);
    EXPECT_FALSE(w.keys);
    EXPECT_FALSE(w.broll);
    EXPECT_FALSE(w.src.aspect);
    // Defaults are written out in full: false for the flags, null for absent optionals and empty
    // lists for volume and watermarks. The integers of the input come back as floats where the
    // member is one, such as 1 as 1.0, while segment times stay integers.
    EXPECT_EQ(json::write(*plan),
              R"({"ratio":"9:16","segments":[{"src_start_ms":0,"src_end_ms":1000,"windows":[)"
              R"({"frame":{"x":0.0,"y":0.0,"w":1.0,"h":1.0},"facecam":false,"contain":false,)"
              R"("src":{"cx":0.5,"cy":0.5,"zoom":1.0,"aspect":null},"keys":null,"broll":null}]}],)"
              R"("color_fx":[],"texts":[],"caption":null,"censor":null,"music":[],"voice_volume":[],)"
              R"("watermarks":[]})");
}

TEST(RenderPlanJson, ReadCases) {
    // Removes the first occurrence of a piece. The piece has to include one neighbouring comma so
    // that the rest stays valid JSON; for music, the last member, that is the comma in front. A
    // piece that does not occur makes erase throw, so a stale case cannot pass unnoticed.
    auto without = [](std::string text, const std::string& piece) {
        text.erase(text.find(piece), piece.size());
        return text;
    };
    // The plan with more members at its end.
    auto with = [](const std::string& members) {
        // Cuts off the final brace, appends the members and closes the object again, so the
        // members must start with a comma.
        return kMinimalPlan.substr(0, kMinimalPlan.size() - 1) + members + "}";
    };
    // An expected message may be just a part of the real one, as with the unknown variant Linear.
    // The cases keep three things apart: an absent key may have a default, null is refused for
    // flags and lists, and unknown keys are skipped at any depth. Names of easings and media must
    // match exactly. Integers written as 5.0 or 1e3 are refused as floating point, and the second
    // is reported as 1000.0. Dimensions must fit in u32, so -2 and 4294967296 both fail.
    check_read_cases<RenderPlan>({
        {"minimal plan", kMinimalPlan, ""},
        {"caption and censor null", with(R"(,"caption":null,"censor":null)"), ""},
        {"no ratio", without(kMinimalPlan, R"("ratio":"9:16",)"), "missing field `ratio`"},
        {"no segments", R"({"ratio":"9:16","color_fx":[],"texts":[],"music":[]})", "missing field `segments`"},
        {"no color_fx", without(kMinimalPlan, R"("color_fx":[],)"), "missing field `color_fx`"},
        {"no texts", without(kMinimalPlan, R"("texts":[],)"), "missing field `texts`"},
        {"no music", without(kMinimalPlan, R"(,"music":[])"), "missing field `music`"},
        {"null voice_volume", with(R"(,"voice_volume":null)"),
         "invalid type: null, expected a sequence"},
        {"repeated key in text", with(R"(,"ratio":"1:1")"), "duplicate field `ratio`"},
        {"window without frame", plan_with_window(R"({"src":{"cx":0.5,"cy":0.5,"zoom":1}})"),
         "missing field `frame`"},
        {"window without src", plan_with_window(R"({"frame":{"x":0,"y":0,"w":1,"h":1}})"),
         "missing field `src`"},
        {"facecam null", plan_with_window(R"({"facecam":null,"frame":{"x":0,"y":0,"w":1,"h":1},)"
                                          R"("src":{"cx":0.5,"cy":0.5,"zoom":1}})"),
         "invalid type: null, expected a boolean"},
        {"unknown keys at every level are skipped",
         plan_with_window(R"({"note":"x","frame":{"x":0,"y":0,"w":1,"h":1,"z":[1]},)"
                          R"("src":{"cx":0.5,"cy":0.5,"zoom":1,"extra":{}}})"),
         ""},
        {"view without zoom", plan_with_window(R"({"frame":{"x":0,"y":0,"w":1,"h":1},"src":{"cx":0.5,"cy":0.5}})"),
         "missing field `zoom`"},
        {"key ease-in-out",
         plan_with_window(R"({"frame":{"x":0,"y":0,"w":1,"h":1},"src":{"cx":0.5,"cy":0.5,"zoom":1},)"
                          R"("keys":[{"t_ms":5,"view":{"cx":0.5,"cy":0.5,"zoom":1},"ease":"ease-in-out"}]})"),
         ""},
        {"key easeInOut",
         plan_with_window(R"({"frame":{"x":0,"y":0,"w":1,"h":1},"src":{"cx":0.5,"cy":0.5,"zoom":1},)"
                          R"("keys":[{"t_ms":5,"view":{"cx":0.5,"cy":0.5,"zoom":1},"ease":"easeInOut"}]})"),
         "unknown variant `easeInOut`, expected one of `none`, `linear`, `ease-in`, `ease-out`, `ease-in-out`"},
        {"key Linear",
         plan_with_window(R"({"frame":{"x":0,"y":0,"w":1,"h":1},"src":{"cx":0.5,"cy":0.5,"zoom":1},)"
                          R"("keys":[{"t_ms":5,"view":{"cx":0.5,"cy":0.5,"zoom":1},"ease":"Linear"}]})"),
         "unknown variant `Linear`"},
        {"key time with a fraction",
         plan_with_window(R"({"frame":{"x":0,"y":0,"w":1,"h":1},"src":{"cx":0.5,"cy":0.5,"zoom":1},)"
                          R"("keys":[{"t_ms":5.0,"view":{"cx":0.5,"cy":0.5,"zoom":1},"ease":"none"}]})"),
         "invalid type: floating point `5.0`, expected i64"},
        {"segment time with an exponent",
         R"({"ratio":"9:16","segments":[{"src_start_ms":1e3,"src_end_ms":2000,"windows":[]}],)"
         R"("color_fx":[],"texts":[],"music":[]})",
         "invalid type: floating point `1000.0`, expected i64"},
        {"broll minimal", plan_with_window(window_with_broll(broll(""))), ""},
        {"broll muted false", plan_with_window(window_with_broll(broll(R"(,"muted":false)"))), ""},
        {"broll muted null", plan_with_window(window_with_broll(broll(R"(,"muted":null)"))),
         "invalid type: null, expected a boolean"},
        {"broll media video", plan_with_window(window_with_broll(
                                  R"({"asset_id":"a","media":"video","dims":{"w":1,"h":1},"src_start_ms":0,)"
                                  R"("src_end_ms":1,"view":{"cx":0.5,"cy":0.5,"zoom":1}})")),
         "unknown variant `video`, expected `footage` or `image`"},
        {"broll negative dims", plan_with_window(window_with_broll(
                                    R"({"asset_id":"a","media":"image","dims":{"w":-2,"h":1},"src_start_ms":0,)"
                                    R"("src_end_ms":1,"view":{"cx":0.5,"cy":0.5,"zoom":1}})")),
         "invalid value: integer `-2`, expected u32"},
        {"broll fractional dims", plan_with_window(window_with_broll(
                                      R"({"asset_id":"a","media":"image","dims":{"w":2,"h":1.5},"src_start_ms":0,)"
                                      R"("src_end_ms":1,"view":{"cx":0.5,"cy":0.5,"zoom":1}})")),
         "invalid type: floating point `1.5`, expected u32"},
        {"broll dims beyond u32", plan_with_window(window_with_broll(
                                      R"({"asset_id":"a","media":"image","dims":{"w":4294967296,"h":1},)"
                                      R"("src_start_ms":0,"src_end_ms":1,"view":{"cx":0.5,"cy":0.5,"zoom":1}})")),
         "expected u32"},
        {"broll without view", plan_with_window(window_with_broll(
                                   R"({"asset_id":"a","media":"image","dims":{"w":2,"h":2},"src_start_ms":0,)"
                                   R"("src_end_ms":1})")),
         "missing field `view`"},
    });
}

TEST(RenderPlanJson, OptionalAndDefaultedMembersReadAsSpecified) {
    // Returns the window by value, since the plan it comes from ends with the lambda. It uses
    // EXPECT because a fatal assertion needs a function returning void. After a failed read an
    // empty window is returned, so the error is recorded without touching the missing plan.
    auto read_window = [](const std::string& window) {
        auto plan = json::read_text<RenderPlan>(plan_with_window(window));
        EXPECT_TRUE(plan) << plan.error().message;
        return plan ? plan->segments[0].windows[0] : PlanWindow{};
    };
    // Absent and null keys are none; [] stays an empty list and writes back as [].
    EXPECT_FALSE(read_window(kWindow).keys);
    EXPECT_FALSE(read_window(R"({"frame":{"x":0,"y":0,"w":1,"h":1},"src":{"cx":0.5,"cy":0.5,"zoom":1},"keys":null})").keys);
    PlanWindow empty_keys =
        read_window(R"({"frame":{"x":0,"y":0,"w":1,"h":1},"src":{"cx":0.5,"cy":0.5,"zoom":1},"keys":[]})");
    // Stops the test before the optional is dereferenced in the next line.
    ASSERT_TRUE(empty_keys.keys);
    EXPECT_TRUE(empty_keys.keys->empty());
    // Searches the written window for the empty list. Had it been turned into null, the difference
    // between no keys and none given would be lost after one write.
    EXPECT_NE(json::write(empty_keys).find(R"("keys":[])"), std::string::npos);

    // An aspect given as null and one left out are the same view.
    PlanWindow null_aspect =
        read_window(R"({"frame":{"x":0,"y":0,"w":1,"h":1},"src":{"cx":0.5,"cy":0.5,"zoom":1,"aspect":null}})");
    EXPECT_EQ(null_aspect.src, read_window(kWindow).src);

    // The broll is copied out within this statement, while the temporary window still exists.
    PlanBroll plain = *read_window(window_with_broll(broll(""))).broll;
    // Muted defaults to true, unlike the window flags, which default to false. Leaving the key out
    // therefore silences the footage, and sound needs an explicit false.
    EXPECT_TRUE(plain.muted);
    EXPECT_TRUE(plain.volume.empty());
    EXPECT_FALSE(plain.keys);
    EXPECT_FALSE(read_window(window_with_broll(broll(R"(,"muted":false)"))).broll->muted);
}

TEST(RenderPlanJson, UnknownKeysAreNotWrittenBack) {
    // The same window as kWindow with a note added, so any difference in the output could come
    // only from that key.
    std::string text = plan_with_window(R"({"note":"x","frame":{"x":0,"y":0,"w":1,"h":1},)"
                                        R"("src":{"cx":0.5,"cy":0.5,"zoom":1}})");
    // Both sides are rewritten because the minimal text is not in written form itself; comparing
    // with it directly would fail on the filled-in defaults.
    EXPECT_EQ(rewrite<RenderPlan>(text), rewrite<RenderPlan>(kMinimalPlan));
}

TEST(RenderPlanJson, TextAndValueReadersGiveTheSamePlan) {
    auto from_text = json::read_text<RenderPlan>(kFullPlan);
    // Takes the detour through a parsed document. The text reader works on the characters and can
    // report duplicate keys, which a parsed object no longer has, but for a valid plan both must
    // agree.
    auto from_value = json::read_value<RenderPlan>(nlohmann::json::parse(kFullPlan));
    ASSERT_TRUE(from_text);
    ASSERT_TRUE(from_value);
    EXPECT_EQ(*from_text, *from_value);
}

TEST(RenderPlanJson, KeyListsAndRectanglesTravelAlone) {
    // A list of keys can be read without a plan around it, under the same rules as inside one: the
    // absent aspect is accepted here and written as null below.
    auto keys = json::read_text<std::vector<PlanKey>>(
        R"([{"t_ms":0,"view":{"cx":0.1,"cy":0.2,"zoom":1.5},"ease":"linear"}])");
    ASSERT_TRUE(keys);
    EXPECT_EQ(json::write(*keys), R"([{"t_ms":0,"view":{"cx":0.1,"cy":0.2,"zoom":1.5,"aspect":null},"ease":"linear"}])");
    // The integers 0 and 1 become floating point members, just as in a window's frame.
    auto rect = json::read_value<NormRect>(nlohmann::json::parse(R"({"x":0,"y":0.5,"w":1,"h":0.5})"));
    ASSERT_TRUE(rect);
    EXPECT_EQ(*rect, (NormRect{0, 0.5, 1, 0.5}));
}

// A number that is not finite writes as null; kept in that form the plan
// would never read again, so the storable writer refuses it.
TEST(RenderPlanJson, NonFiniteNumbersAreRefusedForKeeping) {
    // A mutable copy that stays intact as the base for the damaged ones. The dereference relies on
    // the full plan being readable.
    auto plan = *json::read_text<RenderPlan>(kFullPlan);
    ASSERT_TRUE(write_storable(plan));
    // For a plan with finite numbers the storable text is the ordinary written form, byte for
    // byte.
    EXPECT_EQ(*write_storable(plan), kFullPlan);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas below capture nothing and convert
        // to it.
        void (*spoil)(RenderPlan&, double);
    };
    // The paths depend on what the full plan contains: two windows, keys and a broll in the first,
    // and a caption, a text, a voice volume point and a watermark. Removing one of these there
    // would make a lambda here reach for something absent.
    const Case refused[] = {
        {"zoom", [](RenderPlan& p, double v) { p.segments[0].windows[0].src.zoom = v; }},
        {"frame", [](RenderPlan& p, double v) { p.segments[0].windows[1].frame.w = v; }},
        {"key view", [](RenderPlan& p, double v) { p.segments[0].windows[0].keys->at(0).view.cx = v; }},
        {"broll volume", [](RenderPlan& p, double v) { p.segments[0].windows[0].broll->volume[0].db = v; }},
        {"voice volume", [](RenderPlan& p, double v) { p.voice_volume[0].db = v; }},
        {"text x", [](RenderPlan& p, double v) { p.texts[0].x = v; }},
        {"caption y", [](RenderPlan& p, double v) { p.caption->y = v; }},
        {"watermark x", [](RenderPlan& p, double v) { p.watermarks[0].x = v; }},
    };
    for (const Case& c : refused) {
        // NaN and both infinities have no number form in JSON, so each of them has to be tried on
        // each member.
        for (double v : {nan, inf, -inf}) {
            SCOPED_TRACE(c.name);
            // A fresh copy for each value, so that one case has exactly one damaged number and the
            // refusal can be tied to it.
            RenderPlan spoiled = plan;
            c.spoil(spoiled, v);
            auto text = write_storable(spoiled);
            // Must end the test on an unexpected success, because error() is asked for next.
            ASSERT_FALSE(text);
            EXPECT_EQ(text.error().kind(), vorlane::Error::Kind::Json);
            // The plain writer still writes it, with null in its place.
            EXPECT_FALSE(json::read_text<RenderPlan>(json::write(spoiled)));
        }
    }

    // An aspect that is not finite is kept as "the window's own aspect".
    RenderPlan odd_aspect = plan;
    // Aspect is the one float here that may be null, so a null in its place still reads and the
    // plan need not be refused.
    odd_aspect.segments[0].windows[0].src.aspect = nan;
    auto text = write_storable(odd_aspect);
    ASSERT_TRUE(text);
    auto back = json::read_text<RenderPlan>(*text);
    ASSERT_TRUE(back);
    // The NaN comes back as none, so the plan read again is not identical to the one written;
    // callers that compare the two must expect that.
    EXPECT_FALSE(back->segments[0].windows[0].src.aspect);
}

}  // namespace
