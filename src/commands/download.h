#pragma once
// Handing rendered clips to the user: one clip's file copied to a path the
// user picked, or the files of several clips copied into a folder, each named
// after its clip's title without replacing anything there.
//
//   download_clip   "clipId", "destPath"  -> "destPath"              (on the pool)
//   download_clips  "clipIds", "destDir"  -> {"saved", "skipped"}    (on the pool)
//
// Nothing here takes the run slot: downloads may run beside a job or an export.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/ids.h"
#include "db/db.h"
#include "domain/clip.h"
#include "domain/video.h"
#include "error/error.h"

namespace vorlane::router {
class Router;
class TaskPool;
struct AppState;
}  // namespace vorlane::router

namespace vorlane::commands::download {

namespace fs = std::filesystem;

// The clip's rendered file: its output path, when set and naming an existing
// regular file.
std::optional<fs::path> rendered_path(const domain::Clip& clip);

// A file name stem from the clip's title: control characters and the
// characters " * / : < > ? \ | become spaces, white space runs collapse to
// one space, at most 80 characters are kept, trailing full stops and spaces
// go. An empty result is the clip id.
std::string file_stem(std::string_view title, std::string_view clip_id);

// The names a clip's file may take in `dir`, in the order they are tried:
// "<stem>.mp4", "<stem> (2).mp4" ... "<stem> (99).mp4", "<stem> <clip
// id>.mp4". Where a name would be longer than the folder's file system
// allows, its stem is cut (before a whole character) to fit.
std::vector<fs::path> candidate_names(const fs::path& dir, std::string_view stem, std::string_view clip_id);

// Copies the clip's rendered file to dest_path and answers dest_path. The
// destination follows the rule for written paths (config/user_path.h): an
// absolute path in an existing folder, no control characters, nothing or a
// regular file there (replaced in one rename), never a link.
//   - the clip cannot be read: the store's error;
//   - no rendered file: not found, "no rendered file for clip: <id>";
//   - a destination the rule refuses: invalid input;
//   - what the place does meanwhile (the folder deleted, a folder put at the
//     name, the temporary file's name replaced by another program): invalid
//     input naming the destination (config::user_path::publish);
//   - the copy fails: I/O error.
Result<std::string> download_clip(db::Db& db, std::string_view clip_id, const std::string& dest_path);

// Copies the rendered files of the clips, in order, into dest_dir (a folder
// as config::user_path::folder accepts it), each under the first of its
// candidate names at which nothing stands once the copy is complete: no
// entry is ever replaced, also not one that appears meanwhile (another call
// saving into the same folder takes the next name). Every clip is read
// before anything is copied: one that cannot be read fails the whole call.
// Clips without a rendered file are counted in "skipped". The first failing
// copy ends the call with its error (every name taken:
// "error.clipDownload.noFreeName", invalid input naming the first and the last
// name and the folder) and the files this call saved before it are removed
// again, so
// "saved" names exactly the files a call leaves.
Result<domain::DownloadResult> download_clips(db::Db& db, const std::vector<config::ids::ClipId>& clip_ids,
                                              const std::string& dest_dir);

}  // namespace vorlane::commands::download

namespace vorlane::commands {

// Registers download_clip and download_clips (asynchronous, on the pool).
void register_download_commands(router::Router& router, router::TaskPool& pool, router::AppState& state);

}  // namespace vorlane::commands
