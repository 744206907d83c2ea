/*
 * Lists, adds and deletes the fonts a user keeps beside the built-in ones. Every operation gets
 * the user's folder through user_fonts_dir, which creates it when missing, so a first listing or
 * deletion works on an empty folder. Families are recognised by the name inside the font file, not
 * by the file name, so deleting has to read each candidate.
 */
#include "commands/font.h"

#include <system_error>

#include "base/text.h"
#include "commands/library_files.h"
#include "config/assets.h"
#include "config/user_path.h"

namespace vorlane::commands::font {

namespace fonts = config::fonts;

namespace {

std::string text_of(const fs::path& path) { return text::lossy(path.native()); }

// Turns the catalogue's pair into the array the page's type holds; a family without a weight range
// stays without one.
std::optional<std::array<std::uint16_t, 2>> range_of(const std::optional<fonts::WeightRange>& range) {
    if (!range) return std::nullopt;
    return std::array<std::uint16_t, 2>{range->first, range->second};
}

}  // namespace

Result<fs::path> user_fonts_dir(const fs::path& data_dir) {
    return library_files::ensure_dir(library_files::fonts_dir(data_dir));
}

domain::FontInfo to_info(const fonts::FontFamily& family) {
    domain::FontInfo info{.family = family.family,
                          .path = text_of(family.path),
                          .is_builtin = family.is_builtin,
                          .faces = {},
                          .wght_range = range_of(family.wght_range)};
    for (const fonts::FontFace& face : family.faces)
        info.faces.push_back(domain::FontFaceInfo{.path = text_of(face.path), .weight = face.weight});
    return info;
}

Result<std::vector<domain::FontInfo>> list_fonts(const fs::path& data_dir) {
    const fs::path user_dir = TRY(user_fonts_dir(data_dir));
    std::vector<domain::FontInfo> out;
    // The built-in folder goes first, and the order of the catalogue is kept in the list.
    for (const fonts::FontFamily& family : fonts::catalog(config::assets::fonts_dir(), user_dir))
        out.push_back(to_info(family));
    return out;
}

Result<void> delete_font(const fs::path& data_dir, std::string_view family) {
    const fs::path dir = TRY(user_fonts_dir(data_dir));
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return unexpected(Error::io(ec, dir.string()));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return unexpected(Error::io(ec, dir.string()));
        const fs::path& file = it->path();
        std::error_code type_ec;
        // An entry whose type cannot be read counts as not regular and is passed over, so it does
        // not stop the deletion.
        if (!it->is_regular_file(type_ec) || !fonts::has_font_extension(file)) continue;
        const std::optional<fonts::FaceMeta> meta = fonts::read_face_meta(file);
        // The comparison is exact, including case: "Inter" leaves a file of the family "inter" in
        // place. The loop goes on after a match, because a family may be spread over several
        // files.
        if (!meta || meta->family != family) continue;
        TRY(library_files::remove_inside(dir, file, "path outside fonts directory"));
    }
    // A failed increment turns the iterator into the end iterator, which leaves the loop; without
    // this check a listing that broke off would look like a success.
    if (ec) return unexpected(Error::io(ec, dir.string()));
    return {};
}

Result<domain::FontInfo> save_font(const fs::path& data_dir, const fs::path& source) {
    if (!library_files::has_metadata(source)) return unexpected(Error::not_found("File not found: " + text_of(source)));
    if (!fonts::has_font_extension(source)) return unexpected(Error::invalid_input(i18n::Msg("error.font.unsupported")));
    // A pipe, a device or a file larger than any font is refused before
    // anything is read; nothing more than the limit is ever held.
    // The stored copy is made of the very bytes that were checked: the path
    // is not opened again, so a larger file swapped in meanwhile is never
    // stored.
    const std::string bytes = TRY(config::user_path::read_bytes(source, fonts::kMaxFontBytes));
    const std::optional<fonts::FaceMeta> meta = fonts::face_meta(bytes);
    if (!meta) return unexpected(Error::invalid_input(i18n::Msg("error.font.unreadable")));

    // The folder is asked for only after the checks have passed, so a refused file creates and
    // stores nothing.
    const fs::path dir = TRY(user_fonts_dir(data_dir));
    const fs::path stored = TRY(library_files::store_bytes(bytes, dir, library_files::extension_of(source)));
    const std::string path = text_of(stored);
    // Describes just the file that was stored, with a single face, even when the folder already
    // holds other files of that family.
    return domain::FontInfo{.family = meta->family,
                            .path = path,
                            .is_builtin = false,
                            .faces = {domain::FontFaceInfo{.path = path, .weight = meta->weight}},
                            .wght_range = range_of(meta->wght_range)};
}

}  // namespace vorlane::commands::font
