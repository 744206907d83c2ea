#pragma once
// File work shared by the library commands: the folders of the user's
// library, fonts and logos in the data directory, copying a chosen file in
// under a fresh name, and deleting a file only once it is proven to lie in
// its own folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "error/error.h"

namespace vorlane::commands::library_files {

namespace fs = std::filesystem;

// DATA/library, DATA/fonts and DATA/logos.
fs::path library_dir(const fs::path& data_dir);
fs::path fonts_dir(const fs::path& data_dir);
fs::path logos_dir(const fs::path& data_dir);

// Creates `folder` with its parents (0777 before the umask) and returns it;
// a failure is Error::Io.
Result<fs::path> ensure_dir(const fs::path& folder);

// Whether the file's metadata can be read (it exists and is reachable).
bool has_metadata(const fs::path& path);

// The extension after the last "." of the file name, as written; empty when
// there is none.
std::string extension_of(const fs::path& path);

// Stores `bytes` (a file the user named, as read and checked through its
// descriptor) in `folder` as "<new UUID>.<ext>", or "<name>_<new UUID>.<ext>"
// with a name to keep (already safe as a file name), and returns the new
// path. The file appears under its name only when whole and synced, its
// folder synced after it, and never replaces anything; a failure leaves no
// new file behind.
Result<fs::path> store_bytes(std::string_view bytes, const fs::path& folder, std::string_view ext,
                             std::string_view name = {});

// Deletes `file` when something is there. The path must lie inside `folder`
// as written (no ".", ".." or empty component below it) and, when the file
// exists, also with every link above it resolved; otherwise nothing is
// touched and the result is Error::Internal(outside_text). A link is removed
// as a link. A missing file is a success; a failed deletion is Error::Io.
Result<void> remove_inside(const fs::path& folder, const fs::path& file, std::string_view outside_text);

}  // namespace vorlane::commands::library_files
