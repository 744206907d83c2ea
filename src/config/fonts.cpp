/*
 * Builds a list of font families from two folders by reading each font file's own tables with
 * FreeType. scan_into() filters the files, gets each one's names and weights through
 * read_face_meta(), and merges faces that share a family name into one catalog entry. catalog()
 * scans the built-in folder, then the user's, and has finish() order the faces and choose the
 * family's main file once all of them are in. A file that cannot be read as a font is passed over,
 * so one bad file does not stop a scan.
 */
#include "config/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <cmath>
#include <system_error>

#include "base/text.h"
#include "config/user_path.h"

namespace vorlane::config::fonts {
namespace fs = std::filesystem;
namespace {

constexpr FT_UShort kPlatformUnicode = 0;
constexpr FT_UShort kPlatformWindows = 3;
constexpr FT_UShort kNameFamily = 1;
constexpr FT_UShort kNameFullName = 4;
constexpr FT_UShort kNameTypographicFamily = 16;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds only A to Z, whatever the locale; other characters must match byte for byte.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Uses one to four bytes by the size of the code point: U+00E9 takes the second branch and becomes
// C3 A9. Surrogates are not checked here, so the caller must have paired or refused them.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-16BE to UTF-8; none on an unpaired surrogate. A trailing odd byte is
// not part of any code unit and is ignored.
std::optional<std::string> decode_utf16be(const FT_Byte* bytes, FT_UInt length) {
    std::string out;
    const FT_UInt units = length / 2;
    auto unit = [&](FT_UInt k) { return static_cast<char16_t>((bytes[2 * k] << 8) | bytes[2 * k + 1]); };
    for (FT_UInt k = 0; k < units; ++k) {
        const char16_t u = unit(k);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (k + 1 >= units) return std::nullopt;
            const char16_t v = unit(k + 1);
            if (v < 0xDC00 || v > 0xDFFF) return std::nullopt;
            // Each half of the pair carries ten bits above a base of 0x10000: D83D DE00 gives
            // 0x10000 + (0x3D << 10 | 0x200) = 0x1F600.
            append_utf8(out, 0x10000 + ((static_cast<char32_t>(u - 0xD800) << 10) | (v - 0xDC00)));
            // The low half is used up; read again, it would count as unpaired.
            ++k;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

// The text of a name record when it is usable: Unicode platform (any
// encoding) or Windows platform with the Symbol or Unicode BMP encoding, and
// its UTF-16 text decodes.
std::optional<std::string> usable_text(const FT_SfntName& name) {
    const bool unicode = name.platform_id == kPlatformUnicode ||
                         (name.platform_id == kPlatformWindows && (name.encoding_id == 0 || name.encoding_id == 1));
    if (!unicode) return std::nullopt;
    return decode_utf16be(name.string, name.string_len);
}

// A record that fails or does not decode is skipped, so a later one with the same id can still
// give the name. The text is a copy and outlives the face.
std::optional<std::string> first_name(FT_Face face, FT_UShort name_id) {
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName name;
        if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != name_id) continue;
        if (auto text = usable_text(name)) return text;
    }
    return std::nullopt;
}

// Does no bounds check: the caller must know that four bytes exist from `at`.
std::uint32_t be32(const std::vector<FT_Byte>& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           std::uint32_t{b[at + 3]};
}
std::uint16_t be16(const std::vector<FT_Byte>& b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// The value is signed 16.16 fixed point: 0x01900000 is 400. Negative values become 0.
std::uint16_t round_to_u16(std::uint32_t fixed_16_16) {
    const double value = static_cast<std::int32_t>(fixed_16_16) / 65536.0;
    return static_cast<std::uint16_t>(std::clamp(std::round(value), 0.0, 65535.0));
}

// The range of the first "wght" axis of the font-variations table.
std::optional<WeightRange> weight_axis(FT_Face face) {
    FT_ULong length = 0;
    // With no buffer the call only reports the table's length. The 16 bytes demanded cover the
    // header fields read below.
    if (FT_Load_Sfnt_Table(face, TTAG_fvar, 0, nullptr, &length) != 0 || length < 16) return std::nullopt;
    std::vector<FT_Byte> fvar(length);
    if (FT_Load_Sfnt_Table(face, TTAG_fvar, 0, fvar.data(), &length) != 0) return std::nullopt;
    if (be32(fvar, 0) != 0x00010000) return std::nullopt;
    const std::size_t axes_offset = be16(fvar, 4);
    const std::size_t axis_count = be16(fvar, 8);
    const std::size_t axis_size = be16(fvar, 10);
    // Makes every read in the loop stay inside the table: two axes of 20 bytes at offset 16 need
    // 56 bytes. Records may be longer than 20, so the loop steps by the size the table states.
    if (axis_size < 20 || axes_offset + axis_count * axis_size > fvar.size()) return std::nullopt;
    for (std::size_t i = 0; i < axis_count; ++i) {
        const std::size_t at = axes_offset + i * axis_size;
        if (be32(fvar, at) != FT_MAKE_TAG('w', 'g', 'h', 't')) continue;
        // The minimum is at 4 and the maximum at 12; the default value between them is not used.
        return WeightRange{round_to_u16(be32(fvar, at + 4)), round_to_u16(be32(fvar, at + 12))};
    }
    return std::nullopt;
}

// Releases the face before the library it came from, on whichever path face_meta() returns.
struct FreeType {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    ~FreeType() {
        if (face) FT_Done_Face(face);
        if (lib) FT_Done_FreeType(lib);
    }
};

// The path breaks ties between equal weights, so the result does not depend on the order in which
// the directory lists its files.
bool face_less(const FontFace& a, const FontFace& b) {
    if (a.weight != b.weight) return a.weight < b.weight;
    return a.path.compare(b.path) < 0;
}

void finish(FontFamily& family) {
    std::stable_sort(family.faces.begin(), family.faces.end(), face_less);
    const FontFace* best = nullptr;
    int best_distance = 0;
    for (const FontFace& face : family.faces) {
        const int distance = std::abs(int{face.weight} - 400);
        // The strict comparison keeps the first of two equally near faces, and the sort puts the
        // lighter one first: of 300 and 500, 300 wins.
        if (!best || distance < best_distance) {
            best = &face;
            best_distance = distance;
        }
    }
    if (best) family.path = best->path;
}

}  // namespace

bool has_font_extension(const fs::path& path) {
    const std::string ext = path.extension().string();
    if (ext.size() < 2) return false;  // no extension, or a lone "."
    const std::string_view text = std::string_view(ext).substr(1);
    if (!text::valid_utf8(text)) return false;
    return equals_ascii_nocase(text, "ttf") || equals_ascii_nocase(text, "otf") ||
           equals_ascii_nocase(text, "ttc");
}

std::optional<FaceMeta> read_face_meta(const fs::path& path) {
    const auto bytes = user_path::read_bytes(path, kMaxFontBytes);
    // Nothing here when the bytes could not be had within the size limit.
    if (!bytes) return std::nullopt;
    return face_meta(*bytes);
}

std::optional<FaceMeta> face_meta(std::string_view bytes) {
    FreeType ft;
    if (FT_Init_FreeType(&ft.lib) != 0) return std::nullopt;
    // FreeType reads from the caller's bytes without copying them, so they must stay in place
    // while the face is open. Index 0 means that only the first font of a collection is read.
    if (FT_New_Memory_Face(ft.lib, reinterpret_cast<const FT_Byte*>(bytes.data()), static_cast<FT_Long>(bytes.size()),
                           0, &ft.face) != 0)
        return std::nullopt;
    if (FT_Get_Sfnt_Name_Count(ft.face) == 0) return std::nullopt;

    // The typographic family comes first because it holds all weights together, where the older
    // name may split them, as in "Demo" and "Demo Light".
    auto family = first_name(ft.face, kNameTypographicFamily);
    if (!family) family = first_name(ft.face, kNameFamily);
    if (!family) return std::nullopt;

    FaceMeta meta;
    meta.family = std::move(*family);
    meta.full_name = first_name(ft.face, kNameFullName);
    meta.wght_range = weight_axis(ft.face);
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft.face, FT_SFNT_OS2));
    // Without an OS/2 table the face counts as regular weight.
    meta.weight = os2 ? os2->usWeightClass : 400;
    return meta;
}

// Adds to what the catalog already holds, so several folders can be scanned into it in turn. A
// folder that does not open adds nothing, and subfolders are not entered.
void scan_into(Catalog& catalog, const fs::path& dir, bool builtin) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        // Kept apart from `ec`, so a file whose type cannot be read is skipped without ending the
        // scan.
        std::error_code type_ec;
        if (!fs::is_regular_file(path, type_ec) || !has_font_extension(path)) continue;
        auto meta = read_face_meta(path);
        if (!meta) continue;

        auto [pos, inserted] = catalog.try_emplace(meta->family);
        FontFamily& family = pos->second;
        if (inserted) {
            family.family = meta->family;
            // Only a first choice; finish() replaces it with the face nearest to weight 400.
            family.path = path;
            family.is_builtin = builtin;
        }
        if (meta->wght_range) {
            if (!family.wght_range) {
                family.wght_range = meta->wght_range;
            } else {
                // The family's range is the span over its faces: 100..300 and 600..900 give
                // 100..900, gap included.
                family.wght_range->first = std::min(family.wght_range->first, meta->wght_range->first);
                family.wght_range->second = std::max(family.wght_range->second, meta->wght_range->second);
            }
        }
        family.faces.push_back(FontFace{path, std::move(meta->full_name), meta->wght_range, meta->weight});
        // The mark is only ever set, so a user's font that joins a built-in family leaves it
        // built-in.
        if (builtin) family.is_builtin = true;
    }
}

std::vector<FontFamily> catalog(const fs::path& builtin_dir, const fs::path& user_dir) {
    Catalog families;
    scan_into(families, builtin_dir, true);
    scan_into(families, user_dir, false);
    std::vector<FontFamily> out;
    out.reserve(families.size());
    for (auto& [name, family] : families) {
        // Must come before the move, as it sorts the faces and sets the path in place.
        finish(family);
        out.push_back(std::move(family));
    }
    return out;
}

// Scans both folders and reads their fonts on each call, so a caller with many names does better
// to keep one catalog(). When names differ only in ASCII case, the first in catalog order is
// returned.
std::optional<FontFamily> find_family(std::string_view name, const fs::path& builtin_dir,
                                      const fs::path& user_dir) {
    for (FontFamily& family : catalog(builtin_dir, user_dir))
        if (equals_ascii_nocase(family.family, name)) return std::move(family);
    return std::nullopt;
}

}  // namespace vorlane::config::fonts
