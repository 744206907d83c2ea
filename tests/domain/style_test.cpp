/*
 * Checks the JSON form of caption styling and font information down to the exact text. A table of
 * caption configurations is read from text, so its error messages end in a line and column, and
 * accepted inputs are compared by what is written back. The default configuration serves both as
 * the expected output for a default object and as the result of reading an empty one. The
 * remaining tests fill records by hand to check round trips and how optional members are written.
 */
#include "domain/style.h"
#include "record_cases.h"

#include <gtest/gtest.h>

namespace {

using namespace vorlane;
using namespace vorlane::domain;
using domain_test::ReadCase;

// The complete default, shared by the writing test and the empty-object case, so a changed default
// has to be changed here. The cases that fill in only some members repeat parts of it as literals
// and need the same change.
constexpr std::string_view kDefaultCaptions =
    R"({"enabled":true,"x":0.5,"y":0.82,"size":50,"style":{"base":{"font":"Anton","weight":400,)"
    R"("uppercase":true,"color":"#ffffff","outline":{"width":0.06,"color":"#000000"},)"
    R"("shadow":{"offset":0.03,"color":"#000000","opacity":0.5},"tracking":0.01},)"
    R"("active":{"color":"#ffd60a"}}})";

// The comparison is character by character, so key order and number format matter as well as the
// values. Optional parts of the default style that hold nothing, such as box, do not appear at
// all.
TEST(CaptionConfig, DefaultIsWrittenWithItsExactKeys) {
    EXPECT_EQ(json::write(CaptionConfig{}), kDefaultCaptions);
}

class CaptionConfigRead : public ::testing::TestWithParam<ReadCase> {};

// Reads from text and not from a parsed value, because repeated keys and positions can only be
// seen there.
TEST_P(CaptionConfigRead, FromText) {
    EXPECT_EQ(domain_test::read_text_outcome<CaptionConfig>(GetParam().input), GetParam().outcome);
}

// For a wrong value the column is that of its last character: in {"style":null} the null ends at
// column 13. For a missing member it is the closing brace of the object lacking it, and for a
// repeated key the closing quote of the second one. In arrays, members that have a default may be
// left off: ["A",400] skips uppercase at index 2 but fails on color at index 3, hence "invalid
// length 3". Null means absent for optional members such as outline, but is an error for enabled
// and uppercase, which merely have defaults.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptionConfigRead,
    ::testing::Values(
        ReadCase{"empty object is the default", "{}", kDefaultCaptions},
        ReadCase{"only enabled false",
                 R"({"enabled":false})",
                 R"({"enabled":false,"x":0.5,"y":0.82,"size":50,"style":{"base":{"font":"Anton","weight":400,)"
                 R"("uppercase":true,"color":"#ffffff","outline":{"width":0.06,"color":"#000000"},)"
                 R"("shadow":{"offset":0.03,"color":"#000000","opacity":0.5},"tracking":0.01},)"
                 R"("active":{"color":"#ffd60a"}}})"},
        ReadCase{"a given style is taken whole, not merged",
                 R"({"style":{"base":{"font":"Inter","weight":700,"color":"#ffffff"}}})",
                 R"({"enabled":true,"x":0.5,"y":0.82,"size":50,)"
                 R"("style":{"base":{"font":"Inter","weight":700,"color":"#ffffff"}}})"},
        ReadCase{"integer x is a float, unknown keys go",
                 R"({"x":1,"extra":[1,{"a":2}],"style":{"base":{"font":"A","weight":1,"color":"c","junk":1},"more":0}})",
                 R"({"enabled":true,"x":1.0,"y":0.82,"size":50,"style":{"base":{"font":"A","weight":1,"color":"c"}}})"},
        ReadCase{"null optional members are absent, false uppercase is left out",
                 R"({"style":{"base":{"font":"A","weight":400,"uppercase":false,"color":"c","fillOpacity":null,)"
                 R"("outline":null,"box":null},"active":null}})",
                 R"({"enabled":true,"x":0.5,"y":0.82,"size":50,"style":{"base":{"font":"A","weight":400,"color":"c"}}})"},
        ReadCase{"an empty active part stays",
                 R"({"style":{"base":{"font":"A","weight":400,"color":"c"},"active":{}}})",
                 R"({"enabled":true,"x":0.5,"y":0.82,"size":50,)"
                 R"("style":{"base":{"font":"A","weight":400,"color":"c"},"active":{}}})"},
        ReadCase{"style null", R"({"style":null})",
                 "error: invalid type: null, expected struct CaptionStyle at line 1 column 13"},
        ReadCase{"enabled null", R"({"enabled":null})",
                 "error: invalid type: null, expected a boolean at line 1 column 15"},
        ReadCase{"size with a fraction", R"({"size":50.5})",
                 "error: invalid type: floating point `50.5`, expected u32 at line 1 column 12"},
        ReadCase{"negative size", R"({"size":-1})",
                 "error: invalid value: integer `-1`, expected u32 at line 1 column 10"},
        ReadCase{"weight written as a float", R"({"style":{"base":{"font":"A","weight":4e2,"color":"c"}}})",
                 "error: invalid type: floating point `400.0`, expected u32 at line 1 column 41"},
        ReadCase{"uppercase null", R"({"style":{"base":{"font":"A","weight":1,"uppercase":null,"color":"c"}}})",
                 "error: invalid type: null, expected a boolean at line 1 column 56"},
        ReadCase{"style without weight", R"({"style":{"base":{"font":"A","color":"c"}}})",
                 "error: missing field `weight` at line 1 column 41"},
        ReadCase{"box without radius",
                 R"({"style":{"base":{"font":"A","weight":1,"color":"c","box":{"color":"c","opacity":1,"padX":0,"padY":0}}}})",
                 "error: missing field `radius` at line 1 column 101"},
        ReadCase{"shadow without opacity",
                 R"({"style":{"base":{"font":"A","weight":1,"color":"c","shadow":{"offset":1,"color":"c"}}}})",
                 "error: missing field `opacity` at line 1 column 85"},
        ReadCase{"box twice", R"({"style":{"base":{"font":"A","weight":1,"color":"c","box":null,"box":null}}})",
                 "error: duplicate field `box` at line 1 column 68"},
        ReadCase{"positional shadow too short",
                 R"({"style":{"base":{"font":"A","weight":1,"color":"c","shadow":[0.1,"c"]}}})",
                 "error: invalid length 2, expected struct TextShadow with 3 elements at line 1 column 70"},
        ReadCase{"positional text style: uppercase may be left off, color may not",
                 R"({"style":{"base":["A",400]}})",
                 "error: invalid length 3, expected struct TextStyle with 11 elements at line 1 column 26"},
        ReadCase{"positional text style with every member",
                 R"({"style":[["A",400,true,"c",0.5,[0.1,"o"],null,null,null,null,90],null]})",
                 R"({"enabled":true,"x":0.5,"y":0.82,"size":50,"style":{"base":{"font":"A","weight":400,)"
                 R"("uppercase":true,"color":"c","fillOpacity":0.5,"outline":{"width":0.1,"color":"o"},"rotation":90.0}}})"},
        ReadCase{"positional caption configuration takes trailing defaults", R"([false,0.25])",
                 R"({"enabled":false,"x":0.25,"y":0.82,"size":50,"style":{"base":{"font":"Anton","weight":400,)"
                 R"("uppercase":true,"color":"#ffffff","outline":{"width":0.06,"color":"#000000"},)"
                 R"("shadow":{"offset":0.03,"color":"#000000","opacity":0.5},"tracking":0.01},)"
                 R"("active":{"color":"#ffd60a"}}})"},
        ReadCase{"positional record too long", R"([true,0.5,0.5,50,{"base":{"font":"A","weight":1,"color":"c"}},1])",
                 "error: trailing characters at line 1 column 63"},
        ReadCase{"style of the wrong type", R"({"style":{"base":5}})",
                 "error: invalid type: integer `5`, expected struct TextStyle at line 1 column 18"}));

// Sets every member of the style, so one that was lost in writing or reading would make the
// records differ.
TEST(CaptionStyle, FullStyleRoundTrips) {
    CaptionStyle style;
    // Some values are deliberately out of the ordinary: a negative outline width, the color "#zzz"
    // and a shadow opacity of 3. They have to come back unchanged, as reading checks types and not
    // whether a value makes sense for drawing.
    style.base = TextStyle{.font = "Inter",
                           .weight = 800,
                           .uppercase = false,
                           .color = "#101010",
                           .fill_opacity = 0.75,
                           .outline = TextOutline{.width = -0.5, .color = "#zzz"},
                           .blur = 0.2,
                           .shadow = TextShadow{.offset = 0.1, .color = "#000000", .opacity = 3},
                           .box = TextBox{.color = "#222222", .opacity = 0.4, .pad_x = 0.3, .pad_y = 0.2, .radius = 0.1},
                           .tracking = -0.02,
                           .rotation = -12.5};
    // The active part has its own outline and box, separate from those of the base. The zero
    // paddings and radius are required members of a box, so they are written even when zero.
    style.active = CaptionActive{.color = "#00ff00",
                                 .outline = TextOutline{.width = 0.1, .color = "#ffffff"},
                                 .box = TextBox{.color = "#000000", .opacity = 1, .pad_x = 0, .pad_y = 0, .radius = 0},
                                 .size_scale = 1.2};
    domain_test::expect_round_trip(style);
    // The round trip alone would not notice a key renamed on both sides, so the text is checked
    // too: fill_opacity becomes fillOpacity and pad_x becomes padX. The false uppercase is left
    // out, and the opacity given as 3 is written as 3.0.
    EXPECT_EQ(json::write(style.base),
              R"({"font":"Inter","weight":800,"color":"#101010","fillOpacity":0.75,)"
              R"("outline":{"width":-0.5,"color":"#zzz"},"blur":0.2,"shadow":{"offset":0.1,"color":"#000000","opacity":3.0},)"
              R"("box":{"color":"#222222","opacity":0.4,"padX":0.3,"padY":0.2,"radius":0.1},"tracking":-0.02,"rotation":-12.5})");

    // Repeats the trip with the style nested in a configuration and a size ten times the default
    // 50, then with nothing set at all.
    CaptionConfig config;
    config.style = style;
    config.size = 500;
    domain_test::expect_round_trip(config);
    domain_test::expect_round_trip(CaptionConfig{});
}

// Unlike the optional members of a caption style, which vanish when empty, an empty wght_range is
// written as an explicit null, so the key is present either way.
TEST(FontInfo, WeightRangeIsNullWithoutAnAxis) {
    FontInfo info{.family = "Inter",
                  .path = "/fonts/Inter.ttf",
                  .is_builtin = true,
                  .faces = {{.path = "/fonts/Inter.ttf", .weight = 400}, {.path = "/fonts/Inter-Bold.ttf", .weight = 700}},
                  .wght_range = std::nullopt};
    EXPECT_EQ(json::write(info),
              R"({"family":"Inter","path":"/fonts/Inter.ttf","is_builtin":true,"faces":[{"path":"/fonts/Inter.ttf",)"
              R"("weight":400},{"path":"/fonts/Inter-Bold.ttf","weight":700}],"wght_range":null})");
    // Once set, the range is written as an array of two numbers, here 100 and 900. Looking for
    // just that piece is enough, as the rest of the record was compared above.
    info.wght_range = std::array<std::uint16_t, 2>{100, 900};
    EXPECT_NE(json::write(info).find(R"("wght_range":[100,900])"), std::string::npos);
}

}  // namespace
