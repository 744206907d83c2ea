#pragma once
// Storage usage: the named folders of the data directory that the settings
// page measures or clears (the buckets), the measuring of folders and of the
// database files, and a deletion that never leaves the root it is given.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "config/ids.h"
#include "error/error.h"

namespace vorlane::config::storage {

namespace fs = std::filesystem;

// A fixed folder below the data directory.
struct Bucket {
    std::string_view name;
    std::string_view dir;         // first component below the data directory
    std::string_view subdir = {}; // second component, when there is one
    bool clearable = false;       // a cache the clear command empties

    // The data directory joined with the bucket's components. The folder
    // need not exist.
    fs::path path(const fs::path& data_dir) const;
};

inline constexpr Bucket FILMSTRIPS{"filmstrips", "cache", "filmstrips", true};
inline constexpr Bucket AUDIO{"audio", "cache", "audio", true};
inline constexpr Bucket EXPORT_TMP{"export_tmp", "cache", "export", true};
inline constexpr Bucket CALIBRATE_TMP{"calibrate_tmp", "artifacts", ".calibrate", true};
inline constexpr Bucket PROXIES{"proxies", "cache", "proxies"};
inline constexpr Bucket MEDIA{"media", "cache", "media"};
inline constexpr Bucket MASTERS{"masters", "cache", "masters"};
inline constexpr Bucket ARTIFACTS{"artifacts", "artifacts"};
inline constexpr Bucket CLIPS{"clips", "clips"};
inline constexpr Bucket ASSETS{"assets", "assets"};
inline constexpr Bucket LIBRARY{"library", "library"};

// Every bucket in table order; the first four are the clearable caches, in
// the order the clear command empties them. CALIBRATE_TMP lies inside
// ARTIFACTS, so the artifacts figure includes it.
inline constexpr std::array<Bucket, 11> BUCKETS = {FILMSTRIPS, AUDIO, EXPORT_TMP, CALIBRATE_TMP,
                                                   PROXIES,    MEDIA, MASTERS,    ARTIFACTS,
                                                   CLIPS,      ASSETS, LIBRARY};
inline constexpr std::span<const Bucket> CLEARABLE{BUCKETS.data(), 4};

// The database files directly in the data directory.
inline constexpr std::array<std::string_view, 3> DATABASE_FILES = {"vorlane.db", "vorlane.db-wal",
                                                                  "vorlane.db-shm"};

// Total bytes of the regular files below a folder, at any depth; symbolic
// links are neither counted nor followed; unreadable parts count 0; a missing
// folder gives 0. Walks with its own stack, so deep trees are fine.
std::uint64_t dir_size(const fs::path& dir);

// Sum of the sizes of the three database files; a missing or unreadable file
// counts 0.
std::uint64_t database_size(const fs::path& data_dir);

// The lexical half of lies_inside: root's components lead the folder's and
// what follows are plain names (at least one; no "." or ".."). Links are not
// looked at.
bool lexically_inside(const fs::path& root, const fs::path& folder);

// True when `folder` lies strictly inside `root`, compared as whole path
// components, with no ".", ".." or empty component below the root, and the
// folder's parent, with symbolic links resolved, still inside the root with
// links resolved. The root itself is not inside.
bool lies_inside(const fs::path& root, const fs::path& folder);

// Deletes `folder` with everything below it when it exists and lies inside
// `root` (see lies_inside); a symbolic link is removed as a link, never
// followed. Best effort: never fails and reports nothing.
void remove_dir_under(const fs::path& root, fs::path folder);

// Deletes every file of `folder` whose name starts with "<video id>." when
// the folder lies inside the data directory; anything that cannot be listed
// or deleted is passed over. "<id>x.mp4" is not the video's and stays.
void remove_prefixed(const fs::path& data_dir, const fs::path& folder, const ids::VideoId& video_id);

// Every file the application keeps for a video, removed in one place: the
// artifact folder, "clips/<id>", "cache/filmstrips/<id>" and every "<id>.*"
// file of the proxies, audio, media and masters folders. Only the artifact
// folder's failure is reported (Error::Io, the other places then left as
// they are); the rest is best effort.
Result<void> remove_video_files(const fs::path& data_dir, const ids::VideoId& video_id);

}  // namespace vorlane::config::storage
