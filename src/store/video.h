#pragma once
// The video table: the source media of clip jobs and transcriptions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "db/row_map.h"
#include "domain/video.h"

namespace vorlane::store::video {

}  // namespace vorlane::store::video

namespace vorlane::db {

// The video row, read whole into the record.
template <>
struct RowMap<domain::Video> {
    using T = domain::Video;
    static constexpr std::string_view table = "video";
    static constexpr auto columns = std::make_tuple(
        column("id", &T::id),
        column("title", &T::title),
        column("source_type", &T::source_type),
        column("source_id", &T::source_id),
        column("source_path", &T::source_path),
        column("local_path", &T::local_path),
        column("duration_secs", &T::duration_secs),
        column("width", &T::width),
        column("height", &T::height),
        column("fps", &T::fps),
        column("file_size_bytes", &T::file_size_bytes),
        column("thumbnail_path", &T::thumbnail_path),
        column("created_at", &T::created_at),
        column("updated_at", &T::updated_at),
        column("media_kind", &T::media_kind));
};

}  // namespace vorlane::db

namespace vorlane::store::video {

// The video columns, in the order every query selects them.
inline constexpr std::string_view kColumns = db::column_list<domain::Video>;

// The column list with every name prefixed: "v" gives "v.id, v.title, ...".
std::string video_columns_as(std::string_view prefix);

// Reads the video columns of a row starting at column `first`.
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
