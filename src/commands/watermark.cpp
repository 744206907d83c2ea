#include "commands/watermark.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <system_error>

#include "base/excerpt.h"
#include "base/text.h"
#include "commands/library_files.h"
#include "config/storage.h"
#include "config/user_path.h"

namespace vorlane::commands::watermark {

namespace {

std::string text_of(const fs::path& path) { return text::lossy(path.native()); }

// The extension as written when it is valid UTF-8, else none.
std::optional<std::string> written_extension(const fs::path& path) {
    std::string ext = library_files::extension_of(path);
    if (ext.empty() || !text::valid_utf8(ext)) return std::nullopt;
    return ext;
}

}  // namespace

std::string kept_name(const fs::path& source) {
    const std::string stem = source.stem().native();
    // Bytes of a well-formed UTF-8 name above ASCII are letters of some
    // script and stay; anything else that is not a letter or digit becomes
    // one "-", so that the name holds no punctuation, space or control byte.
    const bool utf8 = text::valid_utf8(stem);
    std::string out;
    for (const char ch : stem) {
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (utf8 && c >= 0x80);
        if (keep) out.push_back(ch);
        else if (!out.empty() && out.back() != '-') out.push_back('-');
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    // At most 48 bytes, cut before a character that would be split.
    if (out.size() > 48) {
        std::size_t cut = 48;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
        while (!out.empty() && out.back() == '-') out.pop_back();
    }
    return out;
}

Result<fs::path> logos_dir(const fs::path& data_dir) {
    return library_files::ensure_dir(library_files::logos_dir(data_dir));
}

bool is_logo(std::optional<std::string_view> ext) {
    if (!ext) return false;
    const std::string lower = text::ascii_lower(*ext);
    return lower == "png" || lower == "jpg" || lower == "jpeg" || lower == "webp";
}

bool looks_like_logo(std::string_view head) {
    return head.starts_with("\x89PNG\r\n\x1a\n") || head.starts_with("\xFF\xD8\xFF") ||
           (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP");
}

Result<std::string> save_watermark(const fs::path& data_dir, const fs::path& source) {
    if (!library_files::has_metadata(source)) return unexpected(Error::not_found("File not found: " + text_of(source)));
    const std::optional<std::string> ext = written_extension(source);
    // The name and the content must agree: the renderer decodes the file by
    // what it holds, and a logo that is something else fails only at render.
    const auto unsupported = [&] {
        return unexpected(Error::invalid_input(i18n::Msg("error.watermark.unsupported").with("ext", ext.value_or(""))));
    };
    if (!is_logo(ext)) return unsupported();
    // A pipe or a device is refused before anything is read, and so is a
    // file larger than any logo: every export decodes it again. The bytes
    // read here are the ones checked and stored; the path is not opened
    // again, so a larger file swapped in meanwhile is never stored.
    const std::string bytes = TRY(config::user_path::read_bytes(source, kMaxLogoBytes));
    if (!looks_like_logo(bytes)) return unsupported();
    const fs::path dir = TRY(logos_dir(data_dir));
    return text_of(TRY(library_files::store_bytes(bytes, dir, *ext, kept_name(source))));
}

Result<std::vector<std::string>> list_watermarks(const fs::path& data_dir) {
    const fs::path dir = TRY(logos_dir(data_dir));
    std::vector<std::string> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_regular_file(type_ec) && is_logo(written_extension(it->path())))
            out.push_back(text_of(it->path()));
    }
    if (ec) return unexpected(Error::io(ec, dir.string()));
    std::sort(out.begin(), out.end(), std::greater<>());
    return out;
}

Result<void> delete_watermark(const fs::path& data_dir, const fs::path& path) {
    const fs::path dir = library_files::logos_dir(data_dir);
    // The page names one of the saved logos; any other path is the caller's
    // mistake, and nothing is touched.
    if (!config::storage::lexically_inside(dir, path)) {
        const auto control = [](char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); };
        return unexpected(Error::invalid_input(i18n::Msg("error.watermark.notSaved")
                                                   .with("path", excerpt(text::replace_chars(path.native(), control, "\uFFFD"), 240))));
    }
    return library_files::remove_inside(dir, path, "path outside logos directory");
}

}  // namespace vorlane::commands::watermark
