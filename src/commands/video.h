#pragma once
// The page commands of the media area: probing a file or a link before a
// video is added, the details of a stored video, and removing a video with
// all its files.
//
//   probe_video / probe_media  "path"     -> VideoMeta / MediaMeta   (on the pool)
//   probe_url                  "url"      -> UrlVideoMeta            (on the pool)
//   get_video_details          "videoId"  -> VideoDetails
//   delete_video               "videoId"  -> null
//
// The handlers below are plain functions; register_video_commands wires them
// to the router. purge_video is shared with the transcript commands, which
// pass their own refusal message.

#include <filesystem>
#include <string>
#include <string_view>

#include "config/ids.h"
#include "db/db.h"
#include "domain/media_meta.h"
#include "domain/url_video_meta.h"
#include "domain/video.h"
#include "error/error.h"
#include "i18n/msg.h"

namespace vorlane::router {
class Router;
class TaskPool;
struct AppState;
}  // namespace vorlane::router

namespace vorlane::commands::video {

namespace fs = std::filesystem;

// ffprobe's report of the file read as a video (Error::NoVideoStream without
// one) or as any media (Error::NoAudioStream without sound). Both block until
// ffprobe ends; the commands run them on the task pool.
Result<domain::VideoMeta> probe_video(const std::string& path);
Result<domain::MediaMeta> probe_media(const std::string& path);

// yt-dlp's metadata of a link, tried twice with a wait of 2 s while the
// failure looks transient. Only http and https links reach yt-dlp.
Result<domain::UrlVideoMeta> probe_url(const std::string& url);

// The video with its clip jobs (newest first), each with its clips (best
// score first); transcription jobs are not listed. An id without a row is
// the store's database error.
Result<domain::VideoDetails> get_video_details(db::Db& db, std::string_view video_id);

// Whether the video is being worked on: one of its jobs, the editor analysis
// of the video ("editor-analysis:<id>") or the export of one of its clips
// ("export:<clip id>") holds the run slot.
Result<bool> is_busy(db::Db& db, std::string_view video_id);

// Deletes the video's row (its jobs, clips and transcript go with it) and
// then its files (config::storage::remove_video_files).
//   - while the video is busy (is_busy): Error::InvalidInput with `refusal`,
//     nothing deleted;
//   - no such row: Error::NotFound "Video not found: <id>", no file touched;
//   - the artifact folder cannot be removed: Error::Io (the row is gone; the
//     other folders are left).
// Only the artifact folder's failure is reported; the rest is best effort.
// An id that is not a UUID never gets here: the command's VideoId refuses it.
Result<void> purge_video(const fs::path& data_dir, db::Db& db, const config::ids::VideoId& video_id,
                         const i18n::Msg& refusal);

// purge_video with the refusal "error.busy.videoProcessing".
Result<void> delete_video(const fs::path& data_dir, db::Db& db, const config::ids::VideoId& video_id);

}  // namespace vorlane::commands::video

namespace vorlane::commands {

// Registers probe_video, probe_media, probe_url (asynchronous, on the pool),
// get_video_details and delete_video (synchronous). A file that probes
// successfully is added to the media allow-list of the application state, so
// the page may play it.
void register_video_commands(router::Router& router, router::TaskPool& pool, router::AppState& state);

}  // namespace vorlane::commands
