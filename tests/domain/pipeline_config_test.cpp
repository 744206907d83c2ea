/*
 * Checks how a pipeline configuration and its sections are read from JSON, and what is written
 * back. Most tests reduce a read to one string, either the rewritten JSON or the error message
 * with its position, and compare it with the expected text. Sections are first read alone, each
 * through its own typed reader, and then as members of a whole configuration, where missing and
 * duplicate sections and positional lists matter. Further tests read from an already parsed value,
 * send filled and default configurations through a round trip, and check the default model choice.
 */
#include "domain/pipeline_config.h"
#include "record_cases.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace vorlane;
using namespace vorlane::domain;
using domain_test::read_text_outcome;
using domain_test::read_value_outcome;
using domain_test::ReadCase;

// One section read on its own, by the same rules that apply inside a
// configuration.
struct SectionCase {
    std::string_view name;
    // The record type is hidden behind a plain function pointer, so sections of different types
    // can share one parameter type and one test body.
    std::string (*read)(std::string_view);
    std::string_view input;
    // The complete expected string: the section as written back, with defaults filled in and keys
    // in declared order, or "error: " followed by the message.
    std::string_view outcome;
};
// GoogleTest prints a parameter through this operator, so a failing case is shown by its name
// instead of a dump of its bytes.
std::ostream& operator<<(std::ostream& out, const SectionCase& c) { return out << c.name; }

// In this section max_clips is lenient and the rest is strict. A positive integer is kept, and
// 9999999999 is capped at 4294967295. Zero, negatives, 5.0, 5e0, text and lists become null
// instead of an error. A negative clip_length number or a missing prompt fails the read.
constexpr auto detection = &read_text_outcome<DetectionConfig>;
// Absent members take defaults, so {"x":50} still writes y 8.0, size 12 and opacity 100. Numbers
// are not clamped: x -5 and opacity 250 come back unchanged. Size and opacity must still be u32,
// which refuses -1 and 1.5.
constexpr auto branding = &read_text_outcome<BrandingConfig>;
// Quality accepts any string, but just the exact spelling full_hd selects that level; FULL_HD and
// fullhd fall back to hd, as does a missing quality. A number or null there is an error, because
// the leniency covers the text and not the type.
constexpr auto layout = &read_text_outcome<LayoutConfig>;
// The pools are lenient and the flags are not. From ["a",2,null,"b",["c"]] the strings "a" and "b"
// remain, and a pool that is no list at all becomes empty. The text "yes" for enabled fails the
// read.
constexpr auto editing = &read_text_outcome<EditingStyleConfig>;
// Both strings are kept as given, without trimming or a change of case, so " OpenAI " keeps its
// spaces and capitals. A one-element list sets the provider and leaves the model at its default.
constexpr auto model = &read_text_outcome<ModelConfig>;

class SectionRead : public ::testing::TestWithParam<SectionCase> {};

TEST_P(SectionRead, FromText) {
    EXPECT_EQ(GetParam().read(GetParam().input), GetParam().outcome);
}

// Shared by two cases, the empty object and pools of a wrong type, which must end in the same
// section.
constexpr std::string_view kDefaultEditing =
    R"({"enabled":true,"sfx":false,"music":"None","color_effect":"original","color_effect_auto":false,)"
    R"("broll":false,"prompt":"","music_pool":[],"broll_pool":[]})";

// Columns count from 1 and point at the character where the reader gave up. In the detection text
// without prompt that is column 33, the closing brace, since a missing field is known only at the
// end of the object. A refused number is reported at its last character: in {"size":-1} the digit
// 1 is column 10. Lists are accepted in place of objects, with elements taken in declared order,
// so [null,10] sets watermark_path and x.
INSTANTIATE_TEST_SUITE_P(
    Cases, SectionRead,
    ::testing::Values(
        SectionCase{"max_clips positive", detection, R"({"genre":"g","clip_length":[30,90],"prompt":"p","max_clips":5})",
                    R"({"genre":"g","clip_length":[30,90],"prompt":"p","max_clips":5})"},
        SectionCase{"max_clips zero", detection, R"({"genre":"g","clip_length":[1,2],"prompt":"","max_clips":0})",
                    R"({"genre":"g","clip_length":[1,2],"prompt":"","max_clips":null})"},
        SectionCase{"max_clips negative", detection, R"({"genre":"g","clip_length":[1,2],"prompt":"","max_clips":-3})",
                    R"({"genre":"g","clip_length":[1,2],"prompt":"","max_clips":null})"},
        SectionCase{"max_clips with a fraction", detection,
                    R"({"genre":"g","clip_length":[1,2],"prompt":"","max_clips":5.0})",
                    R"({"genre":"g","clip_length":[1,2],"prompt":"","max_clips":null})"},
        SectionCase{"max_clips with an exponent", detection,
                    R"({"genre":"g","clip_length":[1,2],"prompt":"","max_clips":5e0})",
                    R"({"genre":"g","clip_length":[1,2],"prompt":"","max_clips":null})"},
        SectionCase{"max_clips as text", detection, R"({"genre":"g","clip_length":[1,2],"prompt":"","max_clips":"5"})",
                    R"({"genre":"g","clip_length":[1,2],"prompt":"","max_clips":null})"},
        SectionCase{"max_clips as a list", detection,
                    R"({"genre":"g","clip_length":[1,2],"prompt":"","max_clips":[5,{"a":1}]})",
                    R"({"genre":"g","clip_length":[1,2],"prompt":"","max_clips":null})"},
        SectionCase{"max_clips beyond u32 is capped", detection,
                    R"({"genre":"g","clip_length":[1,2],"prompt":"","max_clips":9999999999})",
                    R"({"genre":"g","clip_length":[1,2],"prompt":"","max_clips":4294967295})"},
        SectionCase{"positional detection without a limit", detection, R"(["x",[30,90],"p"])",
                    R"({"genre":"x","clip_length":[30,90],"prompt":"p","max_clips":null})"},
        SectionCase{"detection without prompt", detection, R"({"genre":"g","clip_length":[1,2]})",
                    "error: missing field `prompt` at line 1 column 33"},
        SectionCase{"clip_length of one number", detection, R"({"genre":"g","clip_length":[1],"prompt":""})",
                    "error: invalid length 1, expected an array of length 2 at line 1 column 30"},
        SectionCase{"clip_length negative", detection, R"({"genre":"g","clip_length":[-1,2],"prompt":""})",
                    "error: invalid value: integer `-1`, expected u32 at line 1 column 30"},
        SectionCase{"branding x alone", branding, R"({"x":50})",
                    R"({"watermark_path":null,"x":50.0,"y":8.0,"size":12,"opacity":100})"},
        SectionCase{"branding keeps values as given", branding,
                    R"({"watermark_path":"/logo.png","x":-5,"y":250.5,"size":90,"opacity":250})",
                    R"({"watermark_path":"/logo.png","x":-5.0,"y":250.5,"size":90,"opacity":250})"},
        SectionCase{"positional branding", branding, R"([null,10])",
                    R"({"watermark_path":null,"x":10.0,"y":8.0,"size":12,"opacity":100})"},
        SectionCase{"branding size negative", branding, R"({"size":-1})",
                    "error: invalid value: integer `-1`, expected u32 at line 1 column 10"},
        SectionCase{"branding opacity with a fraction", branding, R"({"opacity":1.5})",
                    "error: invalid type: floating point `1.5`, expected u32 at line 1 column 14"},
        SectionCase{"quality full_hd", layout, R"({"ratio":"9:16","mode":"auto","quality":"full_hd"})",
                    R"({"ratio":"9:16","mode":"auto","quality":"full_hd"})"},
        SectionCase{"quality in capitals", layout, R"({"ratio":"9:16","mode":"auto","quality":"FULL_HD"})",
                    R"({"ratio":"9:16","mode":"auto","quality":"hd"})"},
        SectionCase{"quality without underscore", layout, R"({"ratio":"r","mode":"m","quality":"fullhd"})",
                    R"({"ratio":"r","mode":"m","quality":"hd"})"},
        SectionCase{"quality empty", layout, R"({"ratio":"r","mode":"m","quality":""})",
                    R"({"ratio":"r","mode":"m","quality":"hd"})"},
        SectionCase{"quality missing, positional", layout, R"(["none","m"])",
                    R"({"ratio":"none","mode":"m","quality":"hd"})"},
        SectionCase{"quality a number", layout, R"({"ratio":"r","mode":"m","quality":1})",
                    "error: invalid type: integer `1`, expected a string at line 1 column 35"},
        SectionCase{"quality null", layout, R"({"ratio":"r","mode":"m","quality":null})",
                    "error: invalid type: null, expected a string at line 1 column 38"},
        SectionCase{"layout without mode", layout, R"({"ratio":"r"})",
                    "error: missing field `mode` at line 1 column 13"},
        SectionCase{"editing style defaults", editing, "{}", kDefaultEditing},
        SectionCase{"pools keep their strings only", editing,
                    R"({"music_pool":["a",2,null,"b",["c"]],"broll_pool":"a"})",
                    R"({"enabled":true,"sfx":false,"music":"None","color_effect":"original","color_effect_auto":false,)"
                    R"("broll":false,"prompt":"","music_pool":["a","b"],"broll_pool":[]})"},
        SectionCase{"pools of other types", editing, R"({"music_pool":{},"broll_pool":null})", kDefaultEditing},
        SectionCase{"editing flag as text", editing, R"({"enabled":"yes"})",
                    "error: invalid type: string \"yes\", expected a boolean at line 1 column 16"},
        SectionCase{"model defaults", model, "{}", R"({"provider":"local","model":"qwen3.5-9b"})"},
        SectionCase{"model kept as given", model, R"({"provider":" OpenAI ","model":"x"})",
                    R"({"provider":" OpenAI ","model":"x"})"},
        SectionCase{"positional model", model, R"(["openai"])", R"({"provider":"openai","model":"qwen3.5-9b"})"},
        SectionCase{"model provider a number", model, R"({"provider":5})",
                    "error: invalid type: integer `5`, expected a string at line 1 column 13"}));

// Leaves max_clips out, so the written form shows it as null.
constexpr std::string_view kDetection = R"("detection":{"genre":"g","clip_length":[30,90],"prompt":"p"})";
constexpr std::string_view kLayout = R"("layout":{"ratio":"9:16","mode":"auto"})";

// Adds the outer braces; the members must already be separated by commas.
std::string config_text(std::string_view members) { return "{" + std::string(members) + "}"; }

TEST(PipelineConfig, MissingSectionsTakeTheirDefaults) {
    // Gives captions one member, omits branding, editing_style and model, and adds an unknown
    // section, which must be skipped and not written back.
    std::string text = config_text(std::string(R"("range":[10,70],)") + std::string(kDetection) +
                                   R"(,"captions":{"enabled":false},"unknown":{"x":1},)" + std::string(kLayout));
    // Spelled out in full because it fixes the defaults of the omitted sections, the order of the
    // keys and the number format at once: the range given as 10 and 70 is written as 10.0 and
    // 70.0.
    EXPECT_EQ(read_text_outcome<PipelineConfig>(text),
              R"({"range":[10.0,70.0],"detection":{"genre":"g","clip_length":[30,90],"prompt":"p","max_clips":null},)"
              R"("captions":{"enabled":false,"x":0.5,"y":0.82,"size":50,"style":{"base":{"font":"Anton","weight":400,)"
              R"("uppercase":true,"color":"#ffffff","outline":{"width":0.06,"color":"#000000"},)"
              R"("shadow":{"offset":0.03,"color":"#000000","opacity":0.5},"tracking":0.01},"active":{"color":"#ffd60a"}}},)"
              R"("branding":{"watermark_path":null,"x":85.0,"y":8.0,"size":12,"opacity":100},)"
              R"("layout":{"ratio":"9:16","mode":"auto","quality":"hd"},)"
              R"("editing_style":{"enabled":true,"sfx":false,"music":"None","color_effect":"original",)"
              R"("color_effect_auto":false,"broll":false,"prompt":"","music_pool":[],"broll_pool":[]},)"
              R"("model":{"provider":"local","model":"qwen3.5-9b"}})");
}

// The cases separate required sections from optional ones. Captions must be present even though {}
// is enough for it, while branding, editing_style and model may be absent. When several are
// missing, the first in declared order is named: a text with just layout reports range.
class PipelineConfigRead : public ::testing::TestWithParam<ReadCase> {};

// In positional form the reported length is the index of the first required element that is
// absent, not the number given. With range, detection and captions present, index 3 is branding,
// which has a default, and index 4 is layout, so the message says length 4 although three elements
// were given. An element too many is reported as trailing characters at its own position, such as
// the third number of a range at column 15.
TEST_P(PipelineConfigRead, FromText) {
    std::string outcome = read_text_outcome<PipelineConfig>(GetParam().input);
    // Errors are compared whole, so their position counts too. For successes the expected text is
    // a prefix, which lets a case stop after the section it is about. The unbraced if and else
    // work because the GoogleTest macros guard against an ambiguous else.
    if (GetParam().outcome.starts_with("error: ")) EXPECT_EQ(outcome, GetParam().outcome);
    else EXPECT_EQ(outcome.substr(0, GetParam().outcome.size()), GetParam().outcome);
}

// Successful cases compare the beginning of the written configuration.
INSTANTIATE_TEST_SUITE_P(
    Cases, PipelineConfigRead,
    ::testing::Values(
        ReadCase{"without layout",
                 R"({"range":[0,1],"detection":{"genre":"g","clip_length":[1,2],"prompt":""},"captions":{}})",
                 "error: missing field `layout` at line 1 column 87"},
        ReadCase{"without captions, whose members all have defaults",
                 R"({"range":[0,1],"detection":{"genre":"g","clip_length":[1,2],"prompt":""},"layout":["r","m"]})",
                 "error: missing field `captions` at line 1 column 92"},
        ReadCase{"first missing in declared order", R"({"layout":["r","m"]})",
                 "error: missing field `range` at line 1 column 20"},
        ReadCase{"range of one number", R"({"range":[10]})",
                 "error: invalid length 1, expected an array of length 2 at line 1 column 13"},
        ReadCase{"range a number", R"({"range":10})",
                 "error: invalid type: integer `10`, expected an array of length 2 at line 1 column 11"},
        ReadCase{"range of three numbers", R"({"range":[1,2,3]})", "error: trailing characters at line 1 column 15"},
        ReadCase{"section of the wrong type", R"({"range":[0,1],"detection":5})",
                 "error: invalid type: integer `5`, expected struct DetectionConfig at line 1 column 28"},
        ReadCase{"configuration of the wrong type", "5",
                 "error: invalid type: integer `5`, expected struct PipelineConfig at line 1 column 1"},
        ReadCase{"the same key twice", R"({"model":{},"range":[0,1],"model":{}})",
                 "error: duplicate field `model` at line 1 column 33"},
        ReadCase{"positional, layout missing",
                 R"([[0,1],["g",[1,2],""],{}])",
                 "error: invalid length 4, expected struct PipelineConfig with 7 elements at line 1 column 25"},
        ReadCase{"positional, only range", R"([[0,1]])",
                 "error: invalid length 1, expected struct PipelineConfig with 7 elements at line 1 column 7"},
        ReadCase{"positional with five sections", R"([[0.5,1e3],["g",[1,2],""],{},{},["r","m","full_hd"]])",
                 R"({"range":[0.5,1000.0],"detection":{"genre":"g","clip_length":[1,2],"prompt":"","max_clips":null},)"},
        ReadCase{"positional with eight elements", R"([[0,1],["g",[1,2],""],{},{},["r","m"],{},{},1])",
                 "error: trailing characters at line 1 column 45"}));

TEST(PipelineConfig, PageArgumentReadsFromAParsedValue) {
    // The later of two equal keys wins and messages carry no position.
    std::string text = config_text(std::string(R"("range":[1,2],"range":[3,4],)") + std::string(kDetection) +
                                   R"(,"captions":{},)" + std::string(kLayout));
    // The same doubled range in text would be a duplicate field error. The parser has already
    // merged the keys here, so the reader sees just [3,4].
    EXPECT_TRUE(read_value_outcome<PipelineConfig>(text).starts_with(R"({"range":[3.0,4.0],)"));
    // Layout is missing as well, but detection comes first in declared order and is the one named.
    EXPECT_EQ(read_value_outcome<PipelineConfig>(R"({"range":[1,2],"captions":{}})"),
              "error: missing field `detection`");
    // An explicit null is a wrong type, not an absent section.
    EXPECT_EQ(read_value_outcome<PipelineConfig>(R"({"range":[1,2],"detection":null})"),
              "error: invalid type: null, expected struct DetectionConfig");
}

TEST(PipelineConfig, RoundTrip) {
    // The values set below differ from the defaults seen in the other tests, so a member lost in
    // writing or reading would show up as a changed value.
    PipelineConfig config;
    config.range = {12.25, 3600};
    // The quotes and the line break in the prompt need escaping when written. Designated
    // initializers must follow the order in which the members are declared.
    config.detection = {.genre = "podcast", .clip_length = {20, 75}, .prompt = "find \"hooks\"\n", .max_clips = 7};
    config.captions.enabled = false;
    // The default style has an active part, so it has to be removed to cover a style without one.
    config.captions.style.active.reset();
    config.branding = {.watermark_path = "/home/u/logo.png", .x = 10.5, .y = 0, .size = 40, .opacity = 55};
    config.layout = {.ratio = "9:16", .mode = "split", .quality = Quality::FullHd};
    config.editing_style = {.enabled = false,
                            .sfx = true,
                            .music = "auto",
                            .color_effect = "teal",
                            .color_effect_auto = true,
                            .broll = true,
                            .prompt = "cut tight",
                            .music_pool = {"s1", "s2"},
                            .broll_pool = {"f1"}};
    config.model = {.provider = "openai", .model = "openai-sol"};
    domain_test::expect_round_trip(config);
    // A default configuration has to survive too: the writer puts out the required sections even
    // when nobody has set them.
    domain_test::expect_round_trip(PipelineConfig{});
}

TEST(DefaultModelChoice, WritesTheChoiceAroundTheModel) {
    // The model sits in an object of its own beside the flag, in the same form as the model
    // section above.
    EXPECT_EQ(json::write(DefaultModelChoice{}), R"({"chosen":false,"model":{"provider":"local","model":"qwen3.5-9b"}})");
    // Follows the rule of the pools: strings are kept in order and the number is dropped.
    EXPECT_EQ(lenient_ids(nlohmann::json::parse(R"(["a",1,"b"])")), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
