#include "store/video.h"

#include "store/job.h"

namespace vorlane::store::video {

namespace {

// Videos that have at least one clip job; only those are in the video list.
std::string has_clip_job() {
    return "EXISTS (SELECT 1 FROM job j WHERE j.video_id = v.id AND j.kind IN " + std::string(job::kClipKinds) +
           ")";
}

}  // namespace

std::string video_columns_as(std::string_view prefix) { return db::columns_as<domain::Video>(prefix); }

Result<domain::Video> read_video_row(const db::Row& row, int first) { return db::read_row<domain::Video>(row, first); }

Result<domain::Video> get(db::Db& db, std::string_view id) {
    db::Conn conn = db.lock();
    return conn.query_row(db::select_from<domain::Video>() + "WHERE id = ?1", {id},
                          [](const db::Row& row) { return read_video_row(row); });
}

Result<VideoSource> get_source(db::Db& db, std::string_view id) {
    db::Conn conn = db.lock();
    return conn.query_row("SELECT source_type, source_path, local_path, duration_secs FROM video WHERE id = ?1",
                          {id}, [](const db::Row& row) -> Result<VideoSource> {
                              VideoSource source;
                              source.source_type = TRY(row.get<std::string>(0));
                              source.source_path = TRY(row.get<std::string>(1));
                              source.local_path = TRY(row.get<std::optional<std::string>>(2));
                              source.duration_secs = TRY(row.get<std::optional<double>>(3)).value_or(0.0);
                              return source;
                          });
}

Result<std::vector<domain::VideoSummary>> list(db::Db& db, std::uint32_t limit, std::uint32_t offset) {
    // Ties in created_at (rows of the same second) are broken by id, as in
    // every other "newest first" of the job and transcript lists, so that
    // pages neither repeat nor skip a video. The status is that of the
    // newest clip job; of two jobs created in the same second the one with
    // the greater id counts (a choice of ours: any fixed order would do).
    const std::string sql =
        "SELECT " + video_columns_as("v") +
        ", (SELECT COUNT(*) FROM clip c WHERE c.video_id = v.id) AS clip_count"
        ", (SELECT j.status FROM job j WHERE j.video_id = v.id AND j.kind IN " +
        std::string(job::kClipKinds) +
        " ORDER BY j.created_at DESC, j.id DESC LIMIT 1) AS status"
        " FROM video v WHERE " +
        has_clip_job() + " ORDER BY v.created_at DESC, v.id DESC LIMIT ?1 OFFSET ?2";
    db::Conn conn = db.lock();
    return conn.query_all(sql, {limit, offset}, [](const db::Row& row) -> Result<domain::VideoSummary> {
        domain::VideoSummary summary;
        summary.video = TRY(read_video_row(row));
        constexpr int kAfterVideo = static_cast<int>(db::column_count<domain::Video>);
        summary.clip_count = TRY(row.get<std::uint32_t>(kAfterVideo));
        summary.status = TRY(row.get<std::optional<std::string>>(kAfterVideo + 1));
        return summary;
    });
}

Result<std::uint32_t> count(db::Db& db) {
    db::Conn conn = db.lock();
    return conn.query_row("SELECT COUNT(*) FROM video v WHERE " + has_clip_job(), {},
                          [](const db::Row& row) { return row.get<std::uint32_t>(0); });
}

Result<void> set_local_path(db::Db& db, std::string_view id, std::string_view path) {
    db::Conn conn = db.lock();
    TRY(conn.execute("UPDATE video SET local_path = ?2, updated_at = datetime('now') WHERE id = ?1", {id, path}));
    return {};
}

Result<bool> remove(db::Db& db, std::string_view id) {
    db::Conn conn = db.lock();
    return TRY(conn.execute("DELETE FROM video WHERE id = ?1", {id})) > 0;
}

}  // namespace vorlane::store::video
