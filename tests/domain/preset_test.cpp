/*
 * Checks how the preset records are read and written back as JSON. Inputs go through the outcome
 * helpers of record_cases.h, which return either the rewritten JSON or an error message, so a
 * single string comparison covers both success and failure. The sections text defined at the top
 * is shared by the direct test and the table of argument cases. The later tests build records by
 * hand and compare what is written, or send it through a round trip.
 */
#include "domain/preset.h"
#include "record_cases.h"

#include <gtest/gtest.h>

namespace {

using namespace vorlane;
using namespace vorlane::domain;
using domain_test::read_text_outcome;
using domain_test::read_value_outcome;
using domain_test::ReadCase;

// A macro rather than only a constant, because the case table pastes this text between
// neighbouring raw string literals, which works only with literals.
#define SECTIONS \
    R"("detection":{"genre":"g","clip_length":[1,2],"prompt":"p"},"captions":{"size":60},"layout":{"ratio":"r","mode":"m"})"
// The same text as a view, for joining with std::string at run time.
constexpr std::string_view kSections = SECTIONS;

TEST(PresetConfig, ReadsTheSectionsOfAConfigurationWithoutItsRange) {
    std::string text = R"({"range":[5,9],)" + std::string(kSections) + "}";
    std::string written = read_text_outcome<PresetConfig>(text);
    // Only "size" was given for the captions, so 60 stands beside the filled-in enabled, x and y,
    // and the absent max_clips is written as null.
    EXPECT_TRUE(written.starts_with(R"({"detection":{"genre":"g","clip_length":[1,2],"prompt":"p","max_clips":null},)"
                                    R"("captions":{"enabled":true,"x":0.5,"y":0.82,"size":60,)"))
        << written;
    EXPECT_EQ(written.find("range"), std::string::npos);
    // The input has no branding or editing_style and no quality, so this stretch shows their
    // defaults being written between the given sections.
    EXPECT_NE(written.find(R"(},"branding":{"watermark_path":null,"x":85.0,"y":8.0,"size":12,"opacity":100},)"
                           R"("layout":{"ratio":"r","mode":"m","quality":"hd"},"editing_style":{"enabled":true,)"),
              std::string::npos)
        << written;
    EXPECT_TRUE(written.ends_with(R"(,"model":{"provider":"local","model":"qwen3.5-9b"}})")) << written;
}

class PresetRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PresetRead, FromArgument) {
    std::string outcome = read_value_outcome<SaveConfigPreset>(GetParam().input);
    // Compares only as many characters as the case expects, so a successful case can state just
    // the start of a long record.
    EXPECT_EQ(outcome.substr(0, GetParam().outcome.size()), GetParam().outcome);
}

// The positional case gives config as an array holding one element, the detection. Reading stops
// at the second position, captions, hence "invalid length 1" against the six sections.
INSTANTIATE_TEST_SUITE_P(
    Cases, PresetRead,
    ::testing::Values(
        ReadCase{"name and config", R"({"name":"Talk","config":{)" SECTIONS "}}",
                 R"({"name":"Talk","config":{"detection":)"},
        // Members are visited in key order, so "config" is read before a
        // missing "name" is noticed.
        ReadCase{"without name", R"({"config":{)" SECTIONS "}}", "error: missing field `name`"},
        ReadCase{"without name, bad config", R"({"config":{}})", "error: missing field `detection`"},
        ReadCase{"config without captions",
                 R"({"name":"n","config":{"detection":["g",[1,2],"p"],"layout":["r","m"]}})",
                 "error: missing field `captions`"},
        ReadCase{"config without layout", R"({"name":"n","config":{"detection":["g",[1,2],"p"],"captions":{}}})",
                 "error: missing field `layout`"},
        ReadCase{"positional config too short", R"({"name":"n","config":[["g",[1,2],"p"]]})",
                 "error: invalid length 1, expected struct PresetConfig with 6 elements"},
        ReadCase{"name of the wrong type", R"({"name":1,"config":{)" SECTIONS "}}",
                 "error: invalid type: integer `1`, expected a string"}));

// Values that differ from the defaults, such as FullHd where "hd" is the default, show that they
// survive the trip instead of being filled in again.
TEST(PresetConfig, RoundTrip) {
    PresetConfig config;
    config.detection = {.genre = "talk", .clip_length = {15, 60}, .prompt = "", .max_clips = std::nullopt};
    config.layout = {.ratio = "1:1", .mode = "center", .quality = Quality::FullHd};
    config.editing_style.music_pool = {"a"};
    domain_test::expect_round_trip(config);
    domain_test::expect_round_trip(ConfigPreset{.id = "c1", .name = "Talk", .config = config,
                                                .created_at = "2024-01-01 00:00:00", .updated_at = "2024-01-02 00:00:00"});
}

TEST(StylePreset, TheStyleIsAnyValueComingBackWithSortedKeys) {
    EXPECT_EQ(read_value_outcome<SaveStylePreset>(R"({"name":"Bold","kind":"caption","style":{"b":1,"a":{"z":[2,{"y":1,"x":0}]}}})"),
              R"({"name":"Bold","kind":"caption","style":{"a":{"z":[2,{"x":0,"y":1}]},"b":1}})");
    // A null style counts as given and is kept; only leaving the key out is an error.
    EXPECT_EQ(read_value_outcome<SaveStylePreset>(R"({"name":"n","kind":"text","style":null})"),
              R"({"name":"n","kind":"text","style":null})");
    EXPECT_EQ(read_value_outcome<SaveStylePreset>(R"({"name":"n","kind":"text"})"), "error: missing field `style`");
    // From text, the later of two equal keys inside the style wins.
    EXPECT_EQ(read_text_outcome<SaveStylePreset>(R"({"name":"n","kind":"k","style":{"a":1,"a":2}})"),
              R"({"name":"n","kind":"k","style":{"a":2}})");

    StylePreset preset{.id = "s1", .name = "Bold", .kind = "text", .style = nlohmann::json::parse(R"({"w":700,"c":"#fff"})"),
                       .created_at = "t0", .updated_at = "t1"};
    // Record members keep their fixed order, with style ahead of created_at, while the keys inside
    // style are sorted, so "c" precedes "w".
    EXPECT_EQ(json::write(preset),
              R"({"id":"s1","name":"Bold","kind":"text","style":{"c":"#fff","w":700},"created_at":"t0","updated_at":"t1"})");
}

TEST(PromptPreset, KindIsReadExactly) {
    EXPECT_EQ(read_value_outcome<PromptKind>(R"("edit")"), R"("edit")");
    EXPECT_EQ(read_value_outcome<PromptKind>(R"("detect")"), R"("detect")");
    // Variant names are matched with their case, so a capital letter makes the name unknown.
    EXPECT_EQ(read_value_outcome<PromptKind>(R"("Edit")"), "error: unknown variant `Edit`, expected `detect` or `edit`");

    PromptPreset preset{.id = "p1", .kind = PromptKind::Edit, .name = "Tight cuts", .prompt_text = "Tight cuts\nmore",
                        .is_builtin = false, .created_at = "t0", .updated_at = "t0"};
    // The expected text is a raw string, so its \n is a backslash and an n: the real newline in
    // prompt_text has to be written escaped.
    EXPECT_EQ(json::write(preset),
              R"({"id":"p1","kind":"edit","name":"Tight cuts","prompt_text":"Tight cuts\nmore","is_builtin":false,)"
              R"("created_at":"t0","updated_at":"t0"})");
}

}  // namespace
