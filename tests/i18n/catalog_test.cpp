/*
 * Checks how a locale's JSON text becomes a catalogue map, and that the embedded catalogues load.
 * parse does not fail towards its caller: unreadable text gives an empty map plus one line on the
 * diagnostic stream passed in.
 */
#include "i18n/catalog.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace vorlane::i18n {
namespace {

TEST(Catalog, ParseKeepsStringEntriesOnly) {
    std::ostringstream diag;
    const catalog::Map map = catalog::parse(
        "de", R"({"a.b": "text {x}", "n": 5, "o": {"nested": "x"}, "l": ["x"], "z": null, "e": ""})", diag);
    // Entries that are not strings are dropped silently; a diagnostic is for text that cannot be
    // used as a whole.
    EXPECT_EQ(diag.str(), "");
    // Only "a.b" and "e" remain: an empty string is still a string and is kept.
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("a.b"), "text {x}");
    EXPECT_EQ(map.at("e"), "");
}

TEST(Catalog, UnreadableTextGivesAnEmptyCatalogueAndOneLine) {
    // Valid JSON that is not an object, such as an array or a bare string, counts as unreadable
    // too.
    const char* texts[] = {"", "not json", "[\"a\"]", "\"text\"", "{\"a\": \"b\"} trailing", "{\"a\": }"};
    for (const char* text : texts) {
        std::ostringstream diag;
        const catalog::Map map = catalog::parse("pl", text, diag);
        EXPECT_TRUE(map.empty()) << text;
        const std::string line = diag.str();
        const std::string prefix = "i18n: locales/pl.json is unreadable (";
        EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
        // The 2 stands for the closing ")\n", so a line with an empty reason fails.
        EXPECT_GT(line.size(), prefix.size() + 2) << "the reason must be given: " << line;
        EXPECT_TRUE(line.ends_with(")\n")) << line;
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "exactly one line: " << line;
    }
}

TEST(Catalog, EveryLanguageHasItsEmbeddedText) {
    for (Locale l : kAllLocales) {
        EXPECT_FALSE(catalog::embedded_text(l).empty()) << locale_code(l);
        EXPECT_FALSE(catalog::get(l).empty()) << locale_code(l);
    }
    // Equal addresses show that both calls return the same map and not a fresh copy.
    EXPECT_EQ(&catalog::get(Locale::De), &catalog::get(Locale::De)) << "loaded once and kept";
}

}  // namespace
}  // namespace vorlane::i18n
