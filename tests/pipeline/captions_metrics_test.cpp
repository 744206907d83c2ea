// Font metrics read from the raw tables, text widths through the Unicode
// character maps, line wrapping, overlay lines and font choice.

#include "pipeline/captions/font_choice.h"
#include "pipeline/captions/lines.h"
#include "pipeline/captions/metrics.h"
#include "support/testkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fstream>
#include <iterator>

namespace vorlane::pipeline::captions {
namespace {

namespace fs = std::filesystem;
using metrics::FontMetrics;

// The tests read real font files from this system path, so they need the DejaVu fonts installed
// there.
const fs::path kDejaVuDir = "/usr/share/fonts/truetype/dejavu";
const fs::path kDejaVuSans = kDejaVuDir / "DejaVuSans.ttf";

// Reads the whole file unformatted. A file that cannot be opened yields an empty vector, not an
// error.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The font's tables as an independent reader (Python, raw bytes) sees them.
nlohmann::json tables_of(const fs::path& font, const std::string& chars) {
    const fs::path out = test::generated_fixture("font_tables.py", "tables.json", {font.string(), chars});
    std::ifstream in(out);
    // Parsing throws on empty or malformed JSON, so a failed table dump ends the test instead of
    // supplying blank expectations.
    return nlohmann::json::parse(in);
}

// The ascender FreeType itself reports, which is not the rule wanted here.
long freetype_ascender(const std::vector<std::uint8_t>& bytes) {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    // The function returns a value, so the fatal ASSERT macros, which need a void function, cannot
    // be used here.
    EXPECT_EQ(FT_Init_FreeType(&lib), 0);
    // FreeType reads from the caller's buffer without copying it, so the bytes must outlive the
    // face.
    EXPECT_EQ(FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face), 0);
    const long ascender = face->ascender;
    // The face goes before its library: FT_Done_FreeType destroys the faces it still owns, and
    // releasing one afterwards would touch freed memory.
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return ascender;
}

TEST(CaptionMetrics, DejaVuSansAgainstItsRawTables) {
    // Holds each character the test looks up once; the second L of HELLO reuses the same advance.
    const std::string chars = "HELO w\u00e9\u20ac";
    const nlohmann::json t = tables_of(kDejaVuSans, chars);
    const double upem = t["units_per_em"].get<double>();
    // Without a usable face the parser reports 1 unit per em, so a larger value keeps the real
    // font distinct from that default.
    ASSERT_GT(upem, 1);
    ASSERT_TRUE(t["cap_height"].is_null()) << "DejaVu Sans has a version-1 OS/2 table without a cap height";

    const FontMetrics m = FontMetrics::parse(read_bytes(kDejaVuSans));
    ASSERT_TRUE(m.has_face());
    EXPECT_DOUBLE_EQ(m.units_per_em, upem);
    EXPECT_DOUBLE_EQ(m.ascent, t["win_ascent"].get<double>() / upem);
    EXPECT_DOUBLE_EQ(m.descent, t["win_descent"].get<double>() / upem);
    // With no cap height in the table, the default of 0.7 em applies.
    EXPECT_DOUBLE_EQ(m.cap_height, 0.7);

    double word = 0;
    for (const char* c : {"H", "E", "L", "L", "O"}) {
        // The advances are keyed by decimal code point. For ASCII the single byte is the code
        // point, so "H" looks up "72".
        const double units = t["advances"][std::to_string(static_cast<unsigned char>(c[0]))].get<double>();
        EXPECT_DOUBLE_EQ(m.advance(c), units / upem) << c;
        word += units / upem;
    }
    // A word's width is the plain sum of its advances, with no kerning. The tolerance allows for
    // rounding that differs with the order of additions and divisions.
    EXPECT_NEAR(m.advance("HELLO"), word, 1e-12);
    EXPECT_DOUBLE_EQ(m.advance(" "), t["advances"]["32"].get<double>() / upem);
    EXPECT_DOUBLE_EQ(m.advance("\u00e9"), t["advances"]["233"].get<double>() / upem);
    EXPECT_DOUBLE_EQ(m.advance("\u20ac"), t["advances"]["8364"].get<double>() / upem);
    EXPECT_DOUBLE_EQ(m.advance("\U0001D400"), 0.58) << "a character the font lacks";
    EXPECT_DOUBLE_EQ(m.advance(""), 0);
}

// Variants of DejaVu Sans with a rewritten OS/2 table show which values are
// read: the Windows ascent even where FreeType reports the hhea one, the cap
// height of a version-2+ table, and the parser's fallbacks when the Windows
// ascent is 0.
TEST(CaptionMetrics, Os2VariantsPickTheNamedValues) {
    struct Variant {
        std::string name;
        // These go into the font in its own units. The typographic descender is negative there,
        // while the parsed descent is positive: -400 is expected back as 400.
        int fs_selection, win_ascent, win_descent, typo_ascender, typo_descender, cap_height;
        double ascent, descent, cap;  // font units, cap as a fraction
    };
    const double upem = 2048;
    // Ascent and descent are taken as a pair from one source. With a Windows ascent of 0, the
    // Windows descent of 600 is ignored too, and the pair becomes 1600/400 when bit 7 of
    // fs_selection (128) is set, or hhea's 1901/483 when it is not.
    const std::vector<Variant> variants = {
        {"Windows values win over hhea", 0, 2100, 600, 1556, -492, 1500, 2100, 600, 1500 / upem},
        {"no Windows ascent, typographic metrics asked for", 128, 0, 600, 1600, -400, 1500, 1600, 400, 1500 / upem},
        {"no Windows ascent, hhea values", 0, 0, 600, 1600, -400, 1500, 1901, 483, 1500 / upem},
        {"a cap height of 0 falls back", 0, 1901, 483, 1556, -492, 0, 1901, 483, 0.7},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        const fs::path font = test::generated_fixture(
            "font_os2_variant.py", "variant.ttf",
            {kDejaVuSans.string(), std::to_string(v.fs_selection), std::to_string(v.win_ascent),
             std::to_string(v.win_descent), std::to_string(v.typo_ascender), std::to_string(v.typo_descender),
             std::to_string(v.cap_height)});
        const nlohmann::json t = tables_of(font, "H");
        // Confirms that the rewritten table reached the font before the parser is judged by it.
        ASSERT_EQ(t["os2_version"], 4);
        ASSERT_EQ(t["win_ascent"], v.win_ascent);
        const auto bytes = read_bytes(font);
        const FontMetrics m = FontMetrics::parse(bytes);
        ASSERT_TRUE(m.has_face());
        EXPECT_DOUBLE_EQ(m.ascent, v.ascent / upem);
        EXPECT_DOUBLE_EQ(m.descent, v.descent / upem);
        EXPECT_DOUBLE_EQ(m.cap_height, v.cap);
        // This is the variant whose nonzero Windows ascent differs from hhea's, so it can show
        // FreeType reporting 1901 where the parser gives 2100.
        if (v.win_ascent == 2100) {
            EXPECT_EQ(freetype_ascender(bytes), 1901);
        }
    }
}

TEST(CaptionMetrics, WithoutAUsableFontTheDefaultsStand) {
    // Covers no bytes at all, an empty buffer and seven bytes that are not a font. All three must
    // give the same defaults instead of an error.
    for (const auto& bytes : std::vector<std::optional<std::vector<std::uint8_t>>>{
             std::nullopt, std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'f'}}) {
        const FontMetrics m = FontMetrics::parse(bytes);
        EXPECT_FALSE(m.has_face());
        EXPECT_EQ(m.units_per_em, 1);
        EXPECT_EQ(m.ascent, 0.76);
        EXPECT_EQ(m.descent, 0.24);
        EXPECT_EQ(m.cap_height, 0.7);
        // Two letters at 0.58 and a space at 0.28 make 1.44, so the space has a default width of
        // its own.
        EXPECT_DOUBLE_EQ(m.advance("a b"), 1.44);
        // The text is three characters but five bytes in UTF-8. Counting bytes would give 2.9
        // instead of 1.74.
        EXPECT_DOUBLE_EQ(m.advance("\u00e9t\u00e9"), 3 * 0.58) << "characters, not bytes";
    }
}

TEST(CaptionMetrics, WrapIsGreedyAndNeverSplitsAWord) {
    const FontMetrics m;  // 0.58 em a character
    // Each word of 4 characters is 10 x 4 x 0.58 = 23.2 px; spaces 5 px.
    const std::vector<std::string> words{"aaaa", "bbbb", "cccc", "dddd"};
    // The whole line takes 4 x 23.2 + 3 x 5 = 107.8 px, far below the limit.
    EXPECT_EQ(wrap(words, m, 10, 5, 1000), std::vector<std::string>{"aaaa bbbb cccc dddd"});
    // Two words need 23.2 + 5 + 23.2 = 51.4 px, so a line that exactly fills the limit still fits.
    // At 51.3 px in the next check, no pair does.
    EXPECT_EQ(wrap(words, m, 10, 5, 51.4), (std::vector<std::string>{"aaaa bbbb", "cccc dddd"}));
    EXPECT_EQ(wrap(words, m, 10, 5, 51.3), (std::vector<std::string>{"aaaa", "bbbb", "cccc", "dddd"}));
    // The long word is 12 x 5.8 = 69.6 px against a limit of 20. It stays whole on a line of its
    // own, and no empty line is put before it.
    EXPECT_EQ(wrap({"aaaaaaaaaaaa", "b"}, m, 10, 5, 20), (std::vector<std::string>{"aaaaaaaaaaaa", "b"}));
    EXPECT_TRUE(wrap({}, m, 10, 5, 100).empty());
}

TEST(CaptionMetrics, OverlayLines) {
    const FontMetrics m;
    domain::TextStyle style;
    // Newlines in the text are hard breaks, and blank lines between or after them are kept because
    // they take up height in the overlay.
    EXPECT_EQ(overlay_lines("one\n\nthree", style, m, 10, 0, 1080), (std::vector<std::string>{"one", "", "three"}));
    EXPECT_EQ(overlay_lines("end\n", style, m, 10, 0, 1080), (std::vector<std::string>{"end", ""}));
    // Runs of spaces and tabs shrink to one space, and those at the ends disappear.
    EXPECT_EQ(overlay_lines("  a \t b  ", style, m, 10, 0, 1080), (std::vector<std::string>{"a b"}));
    // Braces and backslashes are removed, so typed text cannot act as an ASS override tag or line
    // break. The letters between them stay.
    EXPECT_EQ(overlay_lines("{\\b1}bold\\N", style, m, 10, 0, 1080), (std::vector<std::string>{"b1boldN"}));
    style.uppercase = true;
    // Uppercasing follows the full Unicode rules: one character may become two, as ß becomes SS,
    // so a text can grow longer.
    EXPECT_EQ(overlay_lines("straße ǆ", style, m, 10, 0, 1080), (std::vector<std::string>{"STRASSE Ǆ"}));
    // Width 100: 88 px per line. "aaaa" is 23.2 px; a space 2.8 px plus 20 px
    // of letter spacing. Two words: 23.2 + 22.8 + 23.2 = 69.2; three: 115.2.
    style.uppercase = false;
    // Letter spacing is counted at the space but not inside words. With 20 px between letters too,
    // "aaaa" alone would take 83.2 px and no two words would share a line.
    EXPECT_EQ(overlay_lines("aaaa aaaa aaaa", style, m, 10, 20, 100),
              (std::vector<std::string>{"aaaa aaaa", "aaaa"}));
}

class FontChoice : public ::testing::Test {
protected:
    // The family is split across both folders, so a lookup has to weigh faces from the two
    // together. GoogleTest builds a new fixture for each test, so these copies are made anew every
    // time.
    void SetUp() override {
        fs::create_directories(builtin_);
        fs::create_directories(user_);
        fs::copy_file(kDejaVuDir / "DejaVuSans.ttf", builtin_ / "DejaVuSans.ttf");
        fs::copy_file(kDejaVuDir / "DejaVuSans-Bold.ttf", user_ / "DejaVuSans-Bold.ttf");
        fs::copy_file(kDejaVuDir / "DejaVuSans-ExtraLight.ttf", user_ / "DejaVuSans-ExtraLight.ttf");
    }
    // Must stay declared before the two paths: members are initialised in declaration order, and
    // both paths are built from it.
    test::TempDir dir_;
    fs::path builtin_ = dir_ / "builtin";
    fs::path user_ = dir_ / "user";
};

TEST_F(FontChoice, NearestStaticFaceOfTheFamily) {
    // Faces of "DejaVu Sans": ExtraLight 200, Book 400, Bold 700.
    const ResolvedFont bold = resolve_font("dejavu sans", 600, builtin_, user_);
    EXPECT_EQ(bold.font_name, "DejaVu Sans Bold");
    EXPECT_EQ(bold.fonts_dir, user_);
    EXPECT_EQ(bold.path, user_ / "DejaVuSans-Bold.ttf");

    const ResolvedFont book = resolve_font("DejaVu Sans", 400, builtin_, user_);
    EXPECT_EQ(book.font_name, "DejaVu Sans");
    EXPECT_EQ(book.fonts_dir, builtin_);
    EXPECT_EQ(book.path, builtin_ / "DejaVuSans.ttf");

    // 550 lies as far from 400 as from 700: the face listed first wins.
    EXPECT_EQ(resolve_font("DejaVu Sans", 550, builtin_, user_).path, builtin_ / "DejaVuSans.ttf");
    // A weight below the whole family is not rejected; it takes the lightest face, at 200.
    EXPECT_EQ(resolve_font("DejaVu Sans", 0, builtin_, user_).font_name, "DejaVu Sans ExtraLight");
}

TEST_F(FontChoice, UnknownFamilyKeepsItsNameAndTheBuiltinFolder) {
    const ResolvedFont font = resolve_font("Anton", 400, builtin_, user_);
    // Comparing the whole struct also pins the empty path, which tells a caller that no file was
    // found although a name and folder are given.
    EXPECT_EQ(font, (ResolvedFont{"Anton", builtin_, std::nullopt}));
}

}  // namespace
}  // namespace vorlane::pipeline::captions
