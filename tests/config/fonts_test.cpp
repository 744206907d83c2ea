// Font catalogue: real DejaVu files and copies of them whose name, OS/2 and
// fvar tables the test rewrites.

#include "config/fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/testkit.h"

namespace vorlane::config::fonts {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Both files have to be installed at these paths. The regular one is also the base that write_font
// alters, and the bold one is linked into a catalogue test.
const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const fs::path kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// A file that cannot be opened yields an empty vector, not an error.
Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Font files store numbers with the high byte first. Each byte is widened before the shift, since
// a byte of 0x80 or more moved up by 24 would not fit a signed int. The caller makes sure that
// four bytes exist at the position.
std::uint32_t get32(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
std::uint16_t get16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]); }
// Appends at the end, high byte first, so the order of the put calls in the builders below is the
// layout of the table.
void put32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
// The array reference accepts exactly four characters and the terminator, so a tag of the wrong
// length does not compile. "name" becomes 0x6E616D65. The casts through an unsigned byte stop a
// negative char from spreading its sign into the higher bytes.
std::uint32_t tag(const char (&t)[5]) {
    return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
           (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

// The tables of an sfnt file by tag.
std::map<std::uint32_t, Bytes> tables_of(const Bytes& font) {
    std::map<std::uint32_t, Bytes> tables;
    const std::uint16_t count = get16(font, 4);
    for (std::uint16_t i = 0; i < count; ++i) {
        // The directory starts after the 12-byte header and has 16 bytes per table: tag, checksum,
        // offset and length. The record for i = 2 therefore starts at byte 44.
        const std::size_t rec = 12 + 16 * std::size_t{i};
        const std::uint32_t off = get32(font, rec + 8), len = get32(font, rec + 12);
        // The bytes are copied, so a test can rewrite a table without touching the font it came
        // from.
        tables[get32(font, rec)] = Bytes(font.begin() + off, font.begin() + off + len);
    }
    return tables;
}

// Writes header, directory and table bodies. Both loops walk the same sorted map, which gives the
// ascending tags an sfnt directory needs and keeps each body at the offset announced for it.
Bytes assemble(std::uint32_t version, const std::map<std::uint32_t, Bytes>& tables) {
    Bytes out;
    put32(out, version);
    const auto n = static_cast<std::uint16_t>(tables.size());
    // The header's search fields come from the largest power of two that is not above the table
    // count. Ten tables give pow2 = 8 and log2 = 3, so the fields are 128, 3 and 160 - 128 = 32.
    std::uint16_t pow2 = 1, log2 = 0;
    while (pow2 * 2 <= n) pow2 *= 2, ++log2;
    put16(out, n);
    put16(out, static_cast<std::uint16_t>(pow2 * 16));
    put16(out, log2);
    put16(out, static_cast<std::uint16_t>(n * 16 - pow2 * 16));
    // The first body follows the directory directly: byte 172 for ten tables.
    std::uint32_t offset = 12 + 16 * std::uint32_t{n};
    for (const auto& [t, data] : tables) {
        put32(out, t);
        put32(out, 0);  // checksums are not verified by the reader
        put32(out, offset);
        put32(out, static_cast<std::uint32_t>(data.size()));
        // Rounds the size up to a multiple of four, so a 5-byte table takes 8. The directory holds
        // the unpadded length, but the next offset has to count the padding written below.
        offset += (static_cast<std::uint32_t>(data.size()) + 3) & ~3u;
    }
    // Padding by the total size matches the offsets above because header and directory together
    // are already a multiple of four.
    for (const auto& [t, data] : tables) {
        out.insert(out.end(), data.begin(), data.end());
        while (out.size() % 4) out.push_back(0);
    }
    return out;
}

struct NameRecord {
    std::uint16_t platform, encoding, name_id;
    std::u16string text;
    bool raw_unpaired_surrogate = false;  // append a lone high surrogate
};

// Builds a format 0 name table. The records come first and point into the text area behind them,
// so the texts gather in their own buffer and are appended at the end.
Bytes name_table(const std::vector<NameRecord>& records) {
    Bytes strings;
    Bytes out;
    put16(out, 0);
    put16(out, static_cast<std::uint16_t>(records.size()));
    // Start of the text area: a 6-byte header and 12 bytes per record, so 30 for two records.
    put16(out, static_cast<std::uint16_t>(6 + 12 * records.size()));
    for (const NameRecord& r : records) {
        Bytes s;
        for (char16_t c : r.text) put16(s, static_cast<std::uint16_t>(c));
        // A high surrogate with no partner is not valid UTF-16, which makes the whole record
        // undecodable.
        if (r.raw_unpaired_surrogate) put16(s, 0xD800);
        put16(out, r.platform);
        put16(out, r.encoding);
        // Windows records carry the language id of US English; for the other platforms 0 is
        // written.
        put16(out, r.platform == 3 ? 0x0409 : 0);
        put16(out, r.name_id);
        put16(out, static_cast<std::uint16_t>(s.size()));
        // The offset is the buffer's size before this text is added, so it has to be written ahead
        // of the insert.
        put16(out, static_cast<std::uint16_t>(strings.size()));
        strings.insert(strings.end(), s.begin(), s.end());
    }
    out.insert(out.end(), strings.begin(), strings.end());
    return out;
}

struct Axis {
    const char* tag;
    double min, def, max;
};

Bytes fvar_table(const std::vector<Axis>& axes) {
    Bytes out;
    put32(out, 0x00010000);
    put16(out, 16);  // axes array offset
    put16(out, 2);
    put16(out, static_cast<std::uint16_t>(axes.size()));
    // Size of one axis record: a 4-byte tag, three 4-byte numbers and two 2-byte fields.
    put16(out, 20);
    put16(out, 0);  // no named instances
    put16(out, static_cast<std::uint16_t>(4 + 4 * axes.size()));
    // Converts to 16.16 fixed point, so 899.5 becomes 0x03838000. The step through a signed
    // integer is needed for a value such as -20, because converting a negative double straight to
    // an unsigned type is undefined.
    auto fixed = [](double v) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(v * 65536.0)); };
    for (const Axis& a : axes) {
        put32(out, (std::uint32_t(std::uint8_t(a.tag[0])) << 24) | (std::uint32_t(std::uint8_t(a.tag[1])) << 16) |
                       (std::uint32_t(std::uint8_t(a.tag[2])) << 8) | std::uint32_t(std::uint8_t(a.tag[3])));
        put32(out, fixed(a.min));
        put32(out, fixed(a.def));
        put32(out, fixed(a.max));
        put16(out, 0);
        put16(out, 256);
    }
    return out;
}

// A copy of DejaVu Sans with the given changes: a family name (Windows and
// full names derived from it), a weight class, a weight axis, or other name
// records; `drop_os2` removes the OS/2 table.
struct FontSpec {
    std::string family;
    std::uint16_t weight = 400;
    std::optional<std::pair<double, double>> wght;
    std::optional<std::vector<NameRecord>> names;
    bool drop_os2 = false;
};

// Widens byte by byte, so it is right for ASCII alone. Tests that need other characters pass a u""
// literal in a NameRecord.
std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

void write_font(const fs::path& path, const FontSpec& spec) {
    // The base font is read once per process; each call then works on fresh copies of its tables.
    static const Bytes base = read_file(kDejaVu);
    auto tables = tables_of(base);
    // The new table replaces all the original names, so no DejaVu name can leak into a result.
    // Without records of its own, a font gets a family name (id 1) and a full name (id 4) such as
    // "Anton W700".
    tables[tag("name")] = name_table(spec.names.value_or(std::vector<NameRecord>{
        {3, 1, 1, u16(spec.family)},
        {3, 1, 4, u16(spec.family + " W" + std::to_string(spec.weight))},
    }));
    Bytes& os2 = tables[tag("OS/2")];
    // Bytes 4 and 5 of the OS/2 table hold the weight class, high byte first: 700 is written as
    // 0x02 0xBC.
    os2[4] = static_cast<std::uint8_t>(spec.weight >> 8);
    os2[5] = static_cast<std::uint8_t>(spec.weight);
    // This has to follow the weight edit, because erasing the table ends the life of what os2
    // refers to.
    if (spec.drop_os2) tables.erase(tag("OS/2"));
    // A width axis is placed ahead of the weight axis, so a reader that simply took the first axis
    // would report 75 to 100.
    if (spec.wght) tables[tag("fvar")] = fvar_table({{"wdth", 75, 100, 100}, {"wght", spec.wght->first, 400, spec.wght->second}});
    write_file(path, assemble(get32(base, 0), tables));
}

TEST(FontExtension, DecidesByTheLastExtensionAloneIgnoringAsciiCase) {
    // Only the last extension of the last path component counts, so neither a folder called
    // dir.ttf nor the inner .ttf of a.ttf.bak makes a font. The final case has a byte that is not
    // valid UTF-8 and must simply not match.
    struct Case {
        const char* path;
        bool font;
    } cases[] = {
        {"Brand.TTF", true},           {"/fonts/a.otf", true},    {"set.TtC", true},
        {"brand.woff2", false},        {"brand", false},          {"a.ttf.bak", false},
        {"/dir.ttf/file", false},      {"a.tt", false},           {"a.\xff\x74tf", false},
    };
    for (const Case& c : cases) EXPECT_EQ(has_font_extension(c.path), c.font) << c.path;
}

TEST(FontMeta, ReadsTheRealDejaVuFiles) {
    auto regular = read_face_meta(kDejaVu);
    ASSERT_TRUE(regular);
    EXPECT_EQ(regular->family, "DejaVu Sans");
    EXPECT_EQ(regular->full_name, "DejaVu Sans");
    EXPECT_EQ(regular->weight, 400);
    EXPECT_EQ(regular->wght_range, std::nullopt);

    auto bold = read_face_meta(kDejaVuBold);
    ASSERT_TRUE(bold);
    EXPECT_EQ(bold->family, "DejaVu Sans");
    EXPECT_EQ(bold->full_name, "DejaVu Sans Bold");
    EXPECT_EQ(bold->weight, 700);
}

TEST(FontMeta, WeightAxisIsFoundAmongOtherAxesAndRounded) {
    test::TempDir dir;
    write_font(dir / "var.ttf", {.family = "Flex", .weight = 400, .wght = std::pair{100.0, 900.0}});
    write_font(dir / "odd.ttf", {.family = "Flex", .weight = 400, .wght = std::pair{-20.0, 899.5}});

    auto var = read_face_meta(dir / "var.ttf");
    ASSERT_TRUE(var);
    EXPECT_EQ(var->wght_range, (WeightRange{100, 900}));
    EXPECT_EQ(var->weight, 400);

    auto odd = read_face_meta(dir / "odd.ttf");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->wght_range, (WeightRange{0, 900}));  // limited below at 0, half rounds away from zero
}

TEST(FontMeta, NameRecordsFollowThePlatformRulesAndTableOrder) {
    // Name id 1 is the family, 16 the typographic family and 4 the full name. Platform 3 is
    // Windows, 1 Macintosh and 0 Unicode. Id 16 is preferred to id 1 wherever it stands, and among
    // records of one id the first usable one is taken.
    struct Case {
        const char* what;
        std::vector<NameRecord> names;
        std::optional<std::string> family;
        std::optional<std::string> full_name;
    } cases[] = {
        {"typographic family wins over family",
         {{3, 1, 1, u"Brand Black"}, {3, 1, 16, u"Brand"}, {3, 1, 4, u"Brand Black"}},
         "Brand", "Brand Black"},
        {"only a Macintosh record", {{1, 0, 1, u"Mac Only"}}, std::nullopt, std::nullopt},
        {"Unicode platform, any encoding", {{0, 4, 1, u"Uni \u00e9"}}, "Uni \u00e9", std::nullopt},
        {"Windows UCS-4 encoding is not used, the next record is",
         {{3, 10, 1, u"Wide"}, {3, 0, 1, u"Symbol Enc"}}, "Symbol Enc", std::nullopt},
        {"an undecodable record is skipped",
         {{3, 1, 1, u"Broken", true}, {3, 1, 1, u"Whole"}, {3, 1, 4, u"Full", true}}, "Whole", std::nullopt},
        {"first usable record in table order",
         {{3, 1, 1, u"First"}, {3, 1, 1, u"Second"}}, "First", std::nullopt},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        // Each round overwrites the same file, so the face has to be read after this call and
        // before the next round.
        write_font(dir / "f.ttf", {.names = c.names});
        auto meta = read_face_meta(dir / "f.ttf");
        // Without a usable family there is no result at all, whereas a missing full name only
        // leaves that field empty.
        if (!c.family) {
            EXPECT_EQ(meta, std::nullopt) << c.what;
            continue;
        }
        ASSERT_TRUE(meta) << c.what;
        EXPECT_EQ(meta->family, *c.family) << c.what;
        EXPECT_EQ(meta->full_name, c.full_name) << c.what;
    }
}

TEST(FontMeta, NoOs2TableMeansRegularWeight) {
    test::TempDir dir;
    // The weight 900 is written and then dropped with its table, so the 400 below can come only
    // from the default.
    write_font(dir / "f.ttf", {.family = "Plain", .weight = 900, .drop_os2 = true});
    auto meta = read_face_meta(dir / "f.ttf");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->weight, 400);
}

TEST(FontMeta, UnreadableOrNonFontFilesGiveNothing) {
    test::TempDir dir;
    write_file(dir / "notes.ttf", Bytes{'h', 'e', 'l', 'l', 'o'});
    write_file(dir / "empty.ttf", Bytes{});
    Bytes truncated = read_file(kDejaVu);
    // Forty bytes hold the 12-byte header, one complete directory record and part of the second,
    // while the header still announces all the tables.
    truncated.resize(40);
    write_file(dir / "cut.ttf", truncated);
    EXPECT_EQ(read_face_meta(dir / "notes.ttf"), std::nullopt);
    EXPECT_EQ(read_face_meta(dir / "empty.ttf"), std::nullopt);
    EXPECT_EQ(read_face_meta(dir / "cut.ttf"), std::nullopt);
    EXPECT_EQ(read_face_meta(dir / "missing.ttf"), std::nullopt);
    EXPECT_EQ(read_face_meta(dir.path()), std::nullopt);
}

TEST(FontCatalog, GroupsBothFoldersSortsFacesAndPicksTheFileNearestRegular) {
    test::TempDir builtin, user;
    write_font(builtin / "Anton-Medium.ttf", {.family = "Anton", .weight = 500});
    write_font(builtin / "Anton-Light.ttf", {.family = "Anton", .weight = 300});
    write_font(user / "Anton-Bold.otf", {.family = "Anton", .weight = 700});
    write_font(user / "zeta-b.ttf", {.family = "Zeta", .weight = 400, .wght = std::pair{200.0, 900.0}});
    write_font(user / "zeta-a.ttf", {.family = "Zeta", .weight = 400, .wght = std::pair{50.0, 300.0}});
    write_font(user / "beta.ttf", {.family = "beta", .weight = 400});
    // From here to the folder, each entry has to be left out without spoiling the rest: a wrong
    // extension, no extension, bytes that are no font, no usable family name, and a folder with a
    // font's name.
    write_font(user / "Ignored.woff2", {.family = "Ignored"});
    write_font(user / "NoExt", {.family = "Ignored"});
    write_file(user / "junk.ttf", Bytes{'x'});
    write_font(user / "mac.ttf", {.names = std::vector<NameRecord>{{1, 0, 1, u"Mac"}}});
    fs::create_directory(user / "folder.ttf");
    // A link is followed when the font is read, which is how the DejaVu family gets into the list.
    fs::create_symlink(kDejaVuBold, user / "linked.ttf");

    const auto families = catalog(builtin.path(), user.path());
    std::vector<std::string> names;
    for (const auto& f : families) names.push_back(f.family);
    // The order is by character code, so the lower-case "beta" comes after "Zeta".
    EXPECT_EQ(names, (std::vector<std::string>{"Anton", "DejaVu Sans", "Zeta", "beta"}));

    const FontFamily& anton = families[0];
    // The family has faces from both folders and still counts as built in.
    EXPECT_TRUE(anton.is_builtin);
    EXPECT_EQ(anton.path, builtin / "Anton-Light.ttf");  // 300 and 500 equally close: the lighter one
    ASSERT_EQ(anton.faces.size(), 3u);
    EXPECT_EQ(anton.faces[0].weight, 300);
    EXPECT_EQ(anton.faces[1].weight, 500);
    EXPECT_EQ(anton.faces[2].path, user / "Anton-Bold.otf");
    EXPECT_EQ(anton.faces[2].full_name, "Anton W700");
    EXPECT_EQ(anton.wght_range, std::nullopt);

    const FontFamily& dejavu = families[1];
    EXPECT_FALSE(dejavu.is_builtin);
    // The path stays that of the link, not of the file it points to.
    EXPECT_EQ(dejavu.path, user / "linked.ttf");

    const FontFamily& zeta = families[2];
    EXPECT_FALSE(zeta.is_builtin);
    ASSERT_EQ(zeta.faces.size(), 2u);
    EXPECT_EQ(zeta.faces[0].path, user / "zeta-a.ttf");  // equal weights: by path
    EXPECT_EQ(zeta.faces[0].wght_range, (WeightRange{50, 300}));
    // The family's range spans those of its faces: 50 to 300 and 200 to 900 give 50 to 900.
    EXPECT_EQ(zeta.wght_range, (WeightRange{50, 900}));
    // Both faces have weight 400, so the tie goes to the first one in path order.
    EXPECT_EQ(zeta.path, user / "zeta-a.ttf");
}

TEST(FontCatalog, FindFamilyIgnoresAsciiCaseOnly) {
    test::TempDir builtin, user;
    write_font(builtin / "Anton.ttf", {.family = "Anton"});
    write_font(user / "Anton-Bold.ttf", {.family = "Anton", .weight = 700});

    auto found = find_family("anton", builtin.path(), user.path());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->family, "Anton");
    EXPECT_EQ(found->faces.size(), 2u);
    EXPECT_EQ(find_family("ANTON", builtin.path(), user.path())->family, "Anton");
    // The accented letter is not folded to a plain o, and in the next check a mere prefix does not
    // match either.
    EXPECT_EQ(find_family("Ant\u00f3n", builtin.path(), user.path()), std::nullopt);
    EXPECT_EQ(find_family("Anto", builtin.path(), user.path()), std::nullopt);
}

TEST(FontCatalog, MissingFoldersGiveNoFamilies) {
    test::TempDir dir;
    EXPECT_TRUE(catalog(dir / "nope", dir / "nope-either").empty());
    EXPECT_EQ(find_family("DejaVu Sans", dir / "nope", dir / "nope-either"), std::nullopt);

    write_font(dir / "a.ttf", {.family = "Solo"});
    // A missing built-in folder does not stop the user folder from being listed.
    auto only_user = catalog(dir / "nope", dir.path());
    ASSERT_EQ(only_user.size(), 1u);
    EXPECT_FALSE(only_user[0].is_builtin);
}

}  // namespace
}  // namespace vorlane::config::fonts
