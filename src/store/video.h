#pragma once
// The video table: the source media of clip jobs and transcriptions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "domain/video.h"

namespace vorlane::store::video {

// The video columns, in the order every query selects them.
inline constexpr std::string_view kColumns =
    "id, title, source_type, source_id, source_path, local_path, duration_secs, width, height, fps, "
    "file_size_bytes, thumbnail_path, created_at, updated_at, media_kind";

// The column list with every name prefixed: "v" gives "v.id, v.title, ...".
std::string video_columns_as(std::string_view prefix);

// Reads the 15 video columns of a row starting at column `first`.
Result<domain::Video> read_video_row(const db::Row& row, int first = 0);

// What the stages need to find a video's media.
struct VideoSource {
    std::string source_type;
    std::string source_path;
    std::optional<std::string> local_path;
    double duration_secs = 0;  // 0 when unknown
    bool operator==(const VideoSource&) const = default;
};

// No row is the database error "query returned no rows".
Result<domain::Video> get(db::Db& db, std::string_view id);
Result<VideoSource> get_source(db::Db& db, std::string_view id);

// One page of the videos that have a clip job, newest first, each with the
// number of its clips (of all its jobs) and the status of its newest clip job.
Result<std::vector<domain::VideoSummary>> list(db::Db& db, std::uint32_t limit, std::uint32_t offset);
// How many videos list() pages through.
Result<std::uint32_t> count(db::Db& db);

Result<void> set_local_path(db::Db& db, std::string_view id, std::string_view path);

// Deletes the video with its jobs, clips, drafts, stage timings and
// transcript row; true when a row was removed. Its files are the caller's.
Result<bool> remove(db::Db& db, std::string_view id);

}  // namespace vorlane::store::video
