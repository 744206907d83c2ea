#pragma once
// The per-user data directory, where the application keeps everything: the
// database, the artifacts, the assets, working media, clips and the library.

#include <filesystem>
#include <string_view>

#include "error/error.h"

namespace vorlane::config {

// The application identifier, the name of the data directory.
inline constexpr std::string_view kAppId = "com.bexal.vorlane";

// $XDG_DATA_HOME/com.bexal.vorlane, or ~/.local/share/com.bexal.vorlane when
// XDG_DATA_HOME is unset, empty or not an absolute path. The home folder is
// $HOME, else the user database's entry. Fails (Internal) when neither gives
// an absolute folder. Creates nothing.
Result<std::filesystem::path> data_dir();

}  // namespace vorlane::config
