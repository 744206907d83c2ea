// The page's colour-effects preview sheet (scripts/page-assets) is made with
// the renderer's own grade chains: the script's table must match them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "pipeline/color/color.h"

namespace vorlane::pipeline::color {
namespace {

// Reads the script as text, collects its [name]="chain" entries and compares each chain with
// grade_filter(), character for character.
TEST(EffectsSheet, TheScriptUsesTheRenderersGrades) {
    std::ifstream in(std::filesystem::path(VORLANE_SOURCE_DIR) / "scripts" / "page-assets");
    ASSERT_TRUE(in) << "scripts/page-assets is missing";
    std::stringstream text;
    text << in.rdbuf();
    const std::string script = text.str();
    std::map<std::string, std::string> table;
    const std::regex entry(R"re(\[(\w+)\]="([^"]*)")re");
    for (auto it = std::sregex_iterator(script.begin(), script.end(), entry); it != std::sregex_iterator(); ++it)
        table[(*it)[1].str()] = (*it)[2].str();
    // The exact count catches a grade added to the script alone, which the loop over known names
    // would miss.
    ASSERT_EQ(table.size(), 8u);
    EXPECT_EQ(table["original"], "null");
    // "original" has no grade, so grade_filter() gives nothing, while the script needs ffmpeg's
    // pass-through filter "null" in its place.
    EXPECT_FALSE(grade_filter("original"));
    for (const char* name : {"vivid", "warm", "vintage", "faded", "dramatic", "bw", "noir"}) {
        ASSERT_TRUE(grade_filter(name)) << name;
        EXPECT_EQ(table[name], *grade_filter(name)) << name;
    }
}

}  // namespace
}  // namespace vorlane::pipeline::color
