// CSS colour texts read as "#rrggbb": every form a stored style may hold,
// and texts that are no colour. The page reads the same table of cases
// (page/src/components/colour.test.ts).

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/css_colour.h"

namespace vorlane::css_colour {
namespace {

TEST(CssColour, ReadsEveryFormAsHex) {
    const struct {
        const char* text;
        const char* hex;
    } cases[] = {
        {"#ffffff", "#ffffff"},
        {"#A0b1C2", "#a0b1c2"},
        {"A0B1C2", "#a0b1c2"},
        {"#fff", "#ffffff"},
        {"#f0c8", "#ff00cc"},
        {"#11223380", "#112233"},
        {" White ", "#ffffff"},
        {"rebeccapurple", "#663399"},
        {"green", "#008000"},
        {"aliceblue", "#f0f8ff"},
        {"yellowgreen", "#9acd32"},
        {"rgb(255,0,0)", "#ff0000"},
        {"rgba(0, 128, 255, 0.5)", "#0080ff"},
        {"rgb(100% 50% 0% / 25%)", "#ff8000"},
        {"RGB(300, -4, 12.6)", "#ff000d"},
        {"hsl(240, 100%, 50%)", "#0000ff"},
        {"hsla(120deg 100% 25% / .4)", "#008000"},
        {"hsl(0.5turn, 100%, 50%)", "#00ffff"},
        {"hsl(-120, 100%, 50%)", "#0000ff"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalised(c.text), std::optional<std::string>(c.hex)) << c.text;
}

TEST(CssColour, RefusesTextsThatAreNoColour) {
    for (const char* text : {"banana", "", "#ff", "#fffff", "#ggg", "rgb(1,2)", "rgb(1,2,3,4,5)", "rgb(a,b,c)",
                             "lab(50% 40 59)", "transparent", "rgb(1,2,3", "hsl(10px, 1%, 1%)"})
        EXPECT_EQ(normalised(text), std::nullopt) << text;
}

}  // namespace
}  // namespace vorlane::css_colour
