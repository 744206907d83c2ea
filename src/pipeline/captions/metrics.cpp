/*
 * Reads a font through FreeType and reduces it to metrics relative to the em. parse copies the
 * bytes, opens face 0, derives the vertical values from the raw head, hhea and OS/2 tables, and
 * attaches the face last, so an early return leaves the defaults. advance then looks characters up
 * on demand and caches their widths in the Face, which copies of one FontMetrics share.
 */
#include "pipeline/captions/metrics.h"

#include "base/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <cstdlib>
#include <unordered_map>

namespace vorlane::pipeline::captions::metrics {

// The parsed face with the bytes it reads from, the Unicode character maps
// in table order, and the advances measured so far.
struct FontMetrics::Face {
    // FreeType reads from this buffer for as long as the face is open and makes no copy, so it
    // must stay unchanged and outlive the face.
    std::vector<std::uint8_t> bytes;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::vector<FT_CharMap> unicode_maps;
    bool has_cmap = false;
    // Widths in em by code point, including the default stored for characters that gave no usable
    // glyph.
    std::unordered_map<char32_t, double> advances;

    Face() = default;
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;
    ~Face() {
        // The face goes first, since closing the library also destroys the faces it still owns.
        // The byte buffer is a member and outlives this body.
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

namespace {

constexpr double kDefaultAdvance = 0.58;
constexpr double kDefaultSpaceAdvance = 0.28;

constexpr FT_UShort kPlatformUnicode = 0;
constexpr FT_UShort kPlatformWindows = 3;
constexpr FT_UShort kWindowsUnicodeBmp = 1;
constexpr FT_UShort kWindowsUnicodeFull = 10;

// OS/2 field offsets.
constexpr std::size_t kOs2FsSelection = 62;
constexpr std::size_t kOs2TypoAscender = 68;
constexpr std::size_t kOs2TypoDescender = 70;
constexpr std::size_t kOs2WinAscent = 74;
constexpr std::size_t kOs2WinDescent = 76;
constexpr std::size_t kOs2CapHeight = 88;
constexpr std::uint16_t kUseTypoMetrics = 1u << 7;

// A table's raw bytes; empty when the font has none.
std::vector<std::uint8_t> raw_table(FT_Face face, FT_ULong tag) {
    FT_ULong length = 0;
    // With no buffer and a length of 0, the call only reports the table's size; the second call
    // fills the buffer.
    if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0 || length == 0) return {};
    std::vector<std::uint8_t> table(length);
    if (FT_Load_Sfnt_Table(face, tag, 0, table.data(), &length) != 0) return {};
    return table;
}

// Font tables are big-endian. The caller must have checked that at + 1 lies inside the table.
std::uint16_t u16(const std::vector<std::uint8_t>& t, std::size_t at) {
    return static_cast<std::uint16_t>((t[at] << 8) | t[at + 1]);
}
std::int16_t i16(const std::vector<std::uint8_t>& t, std::size_t at) { return static_cast<std::int16_t>(u16(t, at)); }

// The smallest OS/2 table of its version that a strict parser accepts.
std::size_t os2_required_length(std::uint16_t version) {
    // A table shorter than its version demands is treated as absent by parser_vertical: version 4
    // with 90 bytes fails, version 1 with 90 passes.
    switch (version) {
    case 0: return 78;
    case 1: return 86;
    case 2: case 3: case 4: return 96;
    default: return 100;
    }
}

struct Vertical {
    int ascender = 0;
    int descender = 0;
};

// Ascender and descender by the usual parser rule: the typographic values
// when the font asks for them, else hhea, falling back to the typographic
// and then the Windows values where hhea gives 0. The font is read at its
// default instance, where variation deltas are zero.
Vertical parser_vertical(const std::vector<std::uint8_t>& hhea, const std::vector<std::uint8_t>& os2) {
    // The plain size check must come first, because reading the version already needs two bytes.
    const bool has_os2 = os2.size() >= 78 && os2.size() >= os2_required_length(u16(os2, 0));
    if (has_os2 && u16(os2, 0) >= 4 && (u16(os2, kOs2FsSelection) & kUseTypoMetrics))
        return {i16(os2, kOs2TypoAscender), i16(os2, kOs2TypoDescender)};
    Vertical v;
    if (hhea.size() >= 8) {
        v.ascender = i16(hhea, 4);
        v.descender = i16(hhea, 6);
    }
    // Ascender and descender fall back independently, so one may come from hhea and the other from
    // OS/2.
    if (v.ascender == 0 && has_os2) {
        v.ascender = i16(os2, kOs2TypoAscender);
        if (v.ascender == 0) v.ascender = i16(os2, kOs2WinAscent);
    }
    if (v.descender == 0 && has_os2) {
        v.descender = i16(os2, kOs2TypoDescender);
        // The Windows descent counts downwards as a positive number, so it is negated to match the
        // other sources: 200 becomes -200.
        if (v.descender == 0) v.descender = -i16(os2, kOs2WinDescent);
    }
    return v;
}

bool is_unicode_map(FT_CharMap map) {
    if (map->platform_id == kPlatformUnicode) return true;
    if (map->platform_id != kPlatformWindows) return false;
    if (map->encoding_id == kWindowsUnicodeBmp) return true;
    if (map->encoding_id != kWindowsUnicodeFull) return false;
    // The Windows full-range encoding counts only with a segmented 32-bit subtable; the other
    // accepted maps pass whatever their format.
    const FT_Long format = FT_Get_CMap_Format(map);
    return format == 12 || format == 13;
}

}  // namespace

FontMetrics FontMetrics::parse(const std::optional<std::vector<std::uint8_t>>& bytes) {
    FontMetrics out;
    if (!bytes || bytes->empty()) return out;

    auto face = std::make_shared<Face>();
    // The copy is made before the face is opened, because the face keeps a pointer into it.
    face->bytes = *bytes;
    if (FT_Init_FreeType(&face->library) != 0) return out;
    if (FT_New_Memory_Face(face->library, face->bytes.data(), static_cast<FT_Long>(face->bytes.size()), 0,
                           &face->face) != 0)
        return out;
    if (!FT_IS_SFNT(face->face)) return out;

    const auto head = raw_table(face->face, TTAG_head);
    const auto hhea = raw_table(face->face, TTAG_hhea);
    const auto os2 = raw_table(face->face, TTAG_OS2);

    // The units per em sit at byte 18 of head. A missing table or a value of 0 becomes 1, which
    // keeps the divisions below away from zero.
    const std::uint16_t upem = head.size() >= 20 ? u16(head, 18) : 0;
    out.units_per_em = upem > 1 ? upem : 1;

    double ascent = 0;
    double descent = 0;
    // The Windows values win when the ascent, read as signed, is positive; above 32767 it reads as
    // negative and takes the other branch. The ascent ends at byte 76 and the descent at 78, hence
    // the two size checks. With 2000 units per em, 1900 and 500 give 0.95 and 0.25.
    if (os2.size() >= 76 && i16(os2, kOs2WinAscent) >= 1) {
        ascent = i16(os2, kOs2WinAscent);
        descent = os2.size() >= 78 ? std::abs(int{i16(os2, kOs2WinDescent)}) : 0;
    } else {
        const Vertical v = parser_vertical(hhea, os2);
        ascent = v.ascender;
        descent = std::abs(v.descender);
    }
    out.ascent = ascent / out.units_per_em;
    out.descent = descent / out.units_per_em;

    out.cap_height = 0.7;
    // The cap height field exists from version 2 on; a zero or negative value keeps 0.7.
    if (os2.size() >= 90 && u16(os2, 0) >= 2) {
        const double cap = i16(os2, kOs2CapHeight) / out.units_per_em;
        if (cap > 0) out.cap_height = cap;
    }

    // This counts maps of every kind. A font with only non-Unicode maps still goes through the
    // cache in advance, and each character gets the default there.
    face->has_cmap = face->face->num_charmaps > 0;
    for (FT_Int i = 0; i < face->face->num_charmaps; ++i)
        if (is_unicode_map(face->face->charmaps[i])) face->unicode_maps.push_back(face->face->charmaps[i]);

    out.face_ = std::move(face);
    return out;
}

double FontMetrics::advance(std::string_view input) const {
    double total = 0;
    for (std::size_t pos = 0; pos < input.size();) {
        const text::Decoded decoded = text::decode_at(input, pos);
        pos += decoded.length;
        const char32_t cp = decoded.code_point;
        if (!face_) {
            // Only the faceless case has a narrower space; a space missing from a loaded font
            // counts 0.58.
            total += cp == U' ' ? kDefaultSpaceAdvance : kDefaultAdvance;
            continue;
        }
        if (!face_->has_cmap) {
            total += kDefaultAdvance;
            continue;
        }
        // The default is inserted first, so a character that no map resolves keeps 0.58 and is not
        // searched for again.
        auto [it, fresh] = face_->advances.try_emplace(cp, kDefaultAdvance);
        if (fresh) {
            for (FT_CharMap map : face_->unicode_maps) {
                if (FT_Set_Charmap(face_->face, map) != 0) continue;
                const FT_UInt glyph = FT_Get_Char_Index(face_->face, cp);
                // Glyph 0 is the missing glyph, so the next map gets a try. The first map with a
                // real glyph ends the search, even if its advance is rejected.
                if (glyph == 0) continue;
                FT_Fixed units = 0;
                // Unscaled loading returns font units, so 1024 units at 2048 per em give 0.5.
                if (FT_Get_Advance(face_->face, glyph, FT_LOAD_NO_SCALE, &units) == 0 && units >= 0 &&
                    units <= 65535)
                    it->second = static_cast<double>(units) / units_per_em;
                break;
            }
        }
        total += it->second;
    }
    return total;
}

}  // namespace vorlane::pipeline::captions::metrics
