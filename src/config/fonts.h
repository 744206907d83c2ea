#pragma once
// The font catalogue: the font files of the built-in folder of the asset tree
// and of the user's font folder, grouped into families by family name, with
// each file's weight and variable weight range. Only the name, OS/2 and
// font-variations tables are read.
//
//   auto families = config::fonts::catalog(assets::fonts_dir(), user_fonts_dir);
//   auto anton = config::fonts::find_family("anton", builtin_dir, user_dir);

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlane::config::fonts {

// (minimum, maximum) of a weight axis.
using WeightRange = std::pair<std::uint16_t, std::uint16_t>;

// One font file.
struct FontFace {
    std::filesystem::path path;
    std::optional<std::string> full_name;  // name ID 4
    std::optional<WeightRange> wght_range;  // only for a variable font with a "wght" axis
    std::uint16_t weight = 400;             // the OS/2 weight class
    bool operator==(const FontFace&) const = default;
};

// All files of one family name.
struct FontFamily {
    std::string family;
    std::filesystem::path path;  // the representative file: weight closest to 400
    bool is_builtin = false;     // at least one file lies in the built-in folder
    std::vector<FontFace> faces; // by weight, then by path
    std::optional<WeightRange> wght_range;  // union of the variable files' ranges
    bool operator==(const FontFamily&) const = default;
};

// What one font file says about itself.
struct FaceMeta {
    std::string family;
    std::optional<std::string> full_name;
    std::optional<WeightRange> wght_range;
    std::uint16_t weight = 400;
    bool operator==(const FaceMeta&) const = default;
};

// The catalogue under construction, ordered by family name (byte order).
using Catalog = std::map<std::string, FontFamily>;

// True when the extension (after the last "." of the file name), ASCII
// lower-cased, is "ttf", "otf" or "ttc". The file is not looked at.
bool has_font_extension(const std::filesystem::path& path);

// The largest font file read: a whole CJK collection fits many times over.
inline constexpr std::uint64_t kMaxFontBytes = std::uint64_t{64} << 20;

// The description of the first font of a file; none when the file cannot be
// read or parsed, is not a regular file, is larger than kMaxFontBytes, or has
// no usable family name. The family is the first Unicode/Windows-Unicode
// record with name ID 16, else with name ID 1.
std::optional<FaceMeta> read_face_meta(const std::filesystem::path& path);
// The same of a font file's bytes.
std::optional<FaceMeta> face_meta(std::string_view bytes);

// Adds the fonts of `dir` (not recursive) to `catalog`. Never fails: what
// cannot be listed or read is left out.
void scan_into(Catalog& catalog, const std::filesystem::path& dir, bool builtin);

// The families of both folders, ordered by name, faces sorted and the
// representative file chosen. Never fails.
std::vector<FontFamily> catalog(const std::filesystem::path& builtin_dir,
                                const std::filesystem::path& user_dir);

// The family whose name equals `name`, ASCII letters compared without regard
// to case. Builds the whole catalogue on every call.
std::optional<FontFamily> find_family(std::string_view name, const std::filesystem::path& builtin_dir,
                                      const std::filesystem::path& user_dir);

}  // namespace vorlane::config::fonts
