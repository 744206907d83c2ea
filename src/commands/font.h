#pragma once
// The user's fonts: DATA/fonts holds the font files the user added, each
// under a fresh UUID name; the built-in fonts of the asset tree are listed
// beside them and never changed.

#include <filesystem>
#include <string_view>
#include <vector>

#include "config/fonts.h"
#include "domain/style.h"
#include "error/error.h"

namespace vorlane::commands::font {

namespace fs = std::filesystem;

// DATA/fonts, created when missing (Error::Io when it cannot be).
Result<fs::path> user_fonts_dir(const fs::path& data_dir);

// The page's form of a catalogue family.
domain::FontInfo to_info(const config::fonts::FontFamily& family);

// Every family of the built-in folder, then of the user's folder.
Result<std::vector<domain::FontInfo>> list_fonts(const fs::path& data_dir);

// Deletes every file of the user's folder (not below it) whose family name
// is exactly `family`; files that cannot be read as fonts are left alone. No
// match is a success. The first failure to list or delete is Error::Io.
Result<void> delete_font(const fs::path& data_dir, std::string_view family);

// Copies a font file the user chose into the user's folder, after checking
// its extension ("error.font.unsupported") and that it reads as a font
// ("error.font.unreadable"). A missing file is "File not found: <path>".
Result<domain::FontInfo> save_font(const fs::path& data_dir, const fs::path& source);

}  // namespace vorlane::commands::font
