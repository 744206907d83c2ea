#pragma once
// Fetching one file of the asset host into the asset tree: written to
// "<name>.part", resumed with a Range request where a partial file is left,
// checked against the manifest's size and SHA-256, then renamed into place.
// Transient failures (no connection, stalls, 429 and 5xx, short bodies) are
// retried with waits of 1, 2, 4 and 8 s until five in a row made no
// progress; one size or digest mismatch starts the file over, a second is
// the integrity error.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "clients/assets/urls.h"
#include "error/error.h"
#include "events/app_handle.h"

namespace vorlane::clients::assets::download {

namespace fs = std::filesystem;

// True once the download must stop (the application is shutting down).
using StopCheck = std::function<bool()>;

// Waits `total`, testing `stop` before and between slices of at most 100 ms;
// false when it stopped early. Tests put a recorder in its place.
using Waiter = std::function<bool(std::chrono::milliseconds total, const StopCheck& stop)>;
bool sleep_in_slices(std::chrono::milliseconds total, const StopCheck& stop);

struct Options {
    std::chrono::milliseconds connect_timeout{30'000};
    // A body that sends nothing for this long has stalled.
    std::chrono::seconds read_timeout{60};
    Waiter wait = sleep_in_slices;
};

// One file to fetch.
struct Target {
    std::string manifest_path;  // asked of the URL source
    fs::path dest;
    std::uint64_t size = 0;
    std::string sha256;  // hexadecimal, either letter case
    bool executable = false;  // 0755 after the rename, and marked verified
    // The manifest pins no size and digest for this file: only a file://
    // source is taken, whole, from its first byte. `size` and `sha256` are
    // then those recorded at its first install, or 0 and empty before it.
    bool unpinned = false;
};

// Where the file stands in the whole download, for "assets://progress".
struct ProgressContext {
    events::AppHandle app;
    std::string current_file;       // the local path, as text
    std::uint64_t file_index = 0;
    std::uint64_t total_files = 0;
    std::uint64_t bytes_before = 0; // bytes present before this file
    std::uint64_t total_bytes = 0;
};

// What follows the file's label in the error when a file:// folder lacks
// it; the folder's path for the file comes after it.
inline constexpr std::string_view kNotInFolder = ": not in the asset folder: ";

// What follows the file's label in the error when an unpinned file would
// come from a network host; the error ends in kPlaceAt and the path the
// file goes to when the user places it.
inline constexpr std::string_view kUnpinned = ": this build pins no digest for it";
inline constexpr std::string_view kPlaceAt = "; place it at ";

// DEST with ".part" appended to its file name.
fs::path part_path(const fs::path& dest);

// Lower-case hexadecimal SHA-256 of a file; an open or read failure is Error::Io.
Result<std::string> sha256_file(const fs::path& file);

Result<void> download_one(const UrlSource& urls, const Target& target, const StopCheck& stop,
                          const ProgressContext& progress, const Options& options = {});

// download_one for an unpinned target; gives the SHA-256 of the file now in
// place. A source that is not a file:// folder is refused before anything
// is fetched.
Result<std::string> install_unpinned(const UrlSource& urls, const Target& target, const StopCheck& stop,
                                     const ProgressContext& progress, const Options& options = {});

}  // namespace vorlane::clients::assets::download
