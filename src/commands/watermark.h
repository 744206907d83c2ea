#pragma once
// The user's logos, used as watermarks: image files (PNG, JPEG, WebP) kept
// in DATA/logos under fresh UUID names.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace vorlane::commands::watermark {

namespace fs = std::filesystem;

// The largest logo file taken.
inline constexpr std::uint64_t kMaxLogoBytes = std::uint64_t{64} << 20;

// DATA/logos, created when missing (Error::Io when it cannot be).
Result<fs::path> logos_dir(const fs::path& data_dir);

// png, jpg, jpeg or webp in any letter case; no extension is false.
bool is_logo(std::optional<std::string_view> ext);

// Whether a file's bytes (its first twelve suffice) start as a PNG, JPEG or
// WebP image does.
bool looks_like_logo(std::string_view head);

// The part of a chosen logo's file name kept in its stored name, so that the
// page can show the logo by the name the user knows: the stem with every run
// of characters other than letters and digits made one "-", none at either
// end, at most 48 bytes; empty when nothing is left.
std::string kept_name(const fs::path& source);

// Copies an image the user chose into the logos folder as "<kept name>_<new
// id>.<ext>" (or "<new id>.<ext>" when no name is kept), keeping the
// extension as written, and returns the new path. A missing file is "File
// not found: <path>"; a name without a logo extension, or a file whose
// content is not such an image, is "error.watermark.unsupported" {ext}; a
// file that is not a regular one, or is larger than kMaxLogoBytes, is refused
// by the rule for read paths (config/user_path.h).
Result<std::string> save_watermark(const fs::path& data_dir, const fs::path& source);

// The logo files of the folder (not below it), in descending order of their
// path text.
Result<std::vector<std::string>> list_watermarks(const fs::path& data_dir);

// Deletes a logo; the path must lie inside the logos folder as written
// (invalid input "error.watermark.notSaved" otherwise: the caller named
// something else) and there with links resolved. A path that is already gone
// is a success.
Result<void> delete_watermark(const fs::path& data_dir, const fs::path& path);

}  // namespace vorlane::commands::watermark
