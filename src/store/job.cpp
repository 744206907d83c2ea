/*
 * Creates jobs together with their video row, moves them through their statuses and reads them
 * back as domain::Job. Rows pass through read_row and build_job, joined in job_from. The status
 * changes are single UPDATE statements that do not look at the status the job had, so the order of
 * calls is up to the caller. create_transcription and set_artifact need several statements and
 * hold one connection across them.
 */
#include "store/job.h"

#include <map>
#include <variant>

#include "config/user_path.h"
#include "db/ids.h"
#include "json/record.h"

namespace vorlane::store::job {

namespace {

const std::string kSelect = db::select_from<JobRow>();

Result<domain::Job> job_from(const db::Row& row) { return build_job(TRY(read_row(row))); }

Result<void> update(db::Db& db, std::string_view sql, const db::Params& params) {
    db::Conn conn = db.lock();
    TRY(conn.execute(sql, params));
    return {};
}

// Works on the caller's connection, so that the video row belongs to the transaction
// create_transcription has open.
Result<void> insert_video(db::Conn& conn, const std::string& id, const domain::MediaSourceInput& source) {
    // Gives an empty db::Value for empty text, so that an unknown extractor or thumbnail is not
    // stored as an empty string.
    auto non_empty = [](const std::string& text) -> db::Value {
        if (text.empty()) return {};
        return text;
    };
    if (const auto* file = std::get_if<domain::MediaSourceInput::File>(&source.source)) {
        // Only the failure matters here: a path that user_path::read refuses ends the call before
        // a row is written.
        TRY(config::user_path::read(file->path));
        // ?3 appears twice: for a file the source path is also the local path. The URL insert
        // below names no local_path.
        TRY(conn.execute("INSERT INTO video (id, title, source_type, source_path, local_path, duration_secs, "
                         "width, height, fps, file_size_bytes, media_kind) "
                         "VALUES (?1, ?2, 'file', ?3, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                         {id, file->file_name, file->path, file->duration_secs, file->width, file->height,
                          file->fps, file->file_size_bytes, file->has_video ? "video" : "audio"}));
        return {};
    }
    // std::get throws if the variant holds something else, so a third kind of source needs its own
    // branch before this line.
    const auto& url = std::get<domain::MediaSourceInput::Url>(source.source);
    TRY(conn.execute("INSERT INTO video (id, title, source_type, source_id, source_path, duration_secs, "
                     "thumbnail_path, media_kind) VALUES (?1, ?2, 'url', ?3, ?4, ?5, ?6, 'audio')",
                     {id, url.title, non_empty(url.extractor), url.url, url.duration_secs,
                      non_empty(url.thumbnail_url)}));
    return {};
}

}  // namespace

Result<JobRow> read_row(const db::Row& row) { return db::read_row<JobRow>(row); }

Result<domain::Job> build_job(JobRow row) {
    // An unknown kind fails the read before any field is moved out of the row, so the message can
    // still name it.
    const auto kind = json::enum_from_name<domain::JobKind>(row.kind);
    if (!kind) return unexpected(Error::internal("unknown job kind: " + row.kind));
    domain::Job job;
    // Transcription jobs are inserted with a NULL configuration, which is no failure; text that is
    // present but does not parse is one.
    if (row.pipeline_config) {
        auto config = json::read_text<domain::PipelineConfig>(*row.pipeline_config);
        if (!config) return unexpected(Error::json(config.error()));
        job.pipeline_config = std::move(*config);
    }
    job.id = std::move(row.id);
    job.video_id = std::move(row.video_id);
    job.kind = *kind;
    job.status = std::move(row.status);
    job.current_stage = std::move(row.current_stage);
    job.progress = row.progress;
    job.artifacts = domain::parse_artifacts(row.artifacts);
    if (row.error_message) job.error_message = StoredError::from_db(*row.error_message);
    job.started_at = std::move(row.started_at);
    job.completed_at = std::move(row.completed_at);
    job.created_at = std::move(row.created_at);
    job.updated_at = std::move(row.updated_at);
    return job;
}

// Takes a connection already held, so it can run inside an open transaction and see its
// uncommitted rows.
Result<domain::Job> read_job(db::Conn& conn, std::string_view id) {
    return conn.query_row(kSelect + "WHERE id = ?1", {id}, job_from);
}

Result<domain::Job> get(db::Db& db, std::string_view id) {
    db::Conn conn = db.lock();
    return read_job(conn, id);
}

Result<std::optional<domain::Job>> get_active(db::Db& db, std::optional<domain::JobScope> scope) {
    // Completed jobs count as active here; failed and cancelled ones are passed over, even when
    // they are newer.
    std::string sql = kSelect + "WHERE status IN ('running', 'paused', 'completed') ";
    // An empty scope equals neither value, so no kind filter is added. kClipKinds is spliced in as
    // SQL text and has to be a parenthesised list.
    if (scope == domain::JobScope::Clips) sql += "AND kind IN " + std::string(kClipKinds) + " ";
    if (scope == domain::JobScope::Transcribe) sql += "AND kind = 'transcribe' ";
    // The id settles jobs with the same created_at, so repeated calls pick the same one.
    sql += "ORDER BY created_at DESC, id DESC LIMIT 1";
    db::Conn conn = db.lock();
    return conn.query_optional(sql, {}, job_from);
}

Result<bool> has_clip_job(db::Db& db, std::string_view video_id) {
    db::Conn conn = db.lock();
    const auto count = TRY(conn.query_row(
        "SELECT COUNT(*) FROM job WHERE video_id = ?1 AND kind IN " + std::string(kClipKinds), {video_id},
        [](const db::Row& row) { return row.get<std::int64_t>(0); }));
    return count > 0;
}

Result<std::vector<std::string>> ids_for_video(db::Db& db, std::string_view video_id) {
    db::Conn conn = db.lock();
    // Unlike list_for_video this has no kind filter, so transcription jobs are included, and the
    // order is unspecified.
    return conn.query_all("SELECT id FROM job WHERE video_id = ?1", {video_id},
                          [](const db::Row& row) { return row.get<std::string>(0); });
}

Result<std::vector<domain::Job>> list_for_video(db::Db& db, std::string_view video_id) {
    db::Conn conn = db.lock();
    return conn.query_all(kSelect + "WHERE video_id = ?1 AND kind IN " + std::string(kClipKinds) +
                              " ORDER BY created_at DESC, id DESC",
                          {video_id}, job_from);
}

Result<domain::Job> create_transcription(db::Db& db, const domain::MediaSourceInput& source) {
    const std::string video_id = db::new_id();
    const std::string job_id = db::new_id();
    db::Conn conn = db.lock();
    // If the job insert fails, the video row goes with it and no video is left without its job.
    return db::in_transaction(conn, [&]() -> Result<domain::Job> {
        TRY(insert_video(conn, video_id, source));
        TRY(conn.execute("INSERT INTO job (id, video_id, kind, pipeline_config) VALUES (?1, ?2, ?3, NULL)",
                         {job_id, video_id, "transcribe"}));
        // The insert names only four columns; reading the row back picks up the values the table
        // filled in for the others.
        return read_job(conn, job_id);
    });
}

// Also resumes a job: the old error is cleared, but COALESCE keeps the first start. A job started
// at 10:00, paused and resumed at 10:30 still has 10:00 in started_at.
Result<void> mark_running(db::Db& db, std::string_view id, std::string_view stage, double progress) {
    return update(db,
                  "UPDATE job SET status = 'running', current_stage = ?2, progress = ?3, error_message = NULL, "
                  "started_at = COALESCE(started_at, datetime('now')), updated_at = datetime('now') WHERE id = ?1",
                  {id, stage, progress});
}

// Leaves the status alone, so a progress report that arrives after cancel does not set the job
// running again.
Result<void> set_progress(db::Db& db, std::string_view id, std::string_view stage, double progress) {
    return update(db,
                  "UPDATE job SET current_stage = ?2, progress = ?3, updated_at = datetime('now') WHERE id = ?1",
                  {id, stage, progress});
}

Result<void> set_artifact(db::Db& db, std::string_view id, std::string_view key, std::string_view path) {
    db::Conn conn = db.lock();
    // The artifacts are one JSON object in one column, so adding a path means reading, changing
    // and rewriting it whole. The connection is held throughout, so that another user of it cannot
    // write in between and have its entry lost.
    const std::string stored = TRY(conn.query_row("SELECT artifacts FROM job WHERE id = ?1", {id},
                                                  [](const db::Row& row) { return row.get<std::string>(0); }));
    std::map<std::string, std::string> artifacts = domain::parse_artifacts(stored);
    // A key already present takes the new path; the other entries stay.
    artifacts.insert_or_assign(std::string(key), std::string(path));
    // std::map keeps its keys in ascending order, and so does the written object.
    TRY(conn.execute("UPDATE job SET artifacts = ?2, updated_at = datetime('now') WHERE id = ?1",
                     {id, json::write(artifacts)}));
    return {};
}

Result<void> mark_completed(db::Db& db, std::string_view id) {
    // current_stage is not touched and keeps the last stage reported.
    return update(db,
                  "UPDATE job SET status = 'completed', progress = 1.0, completed_at = datetime('now'), "
                  "updated_at = datetime('now') WHERE id = ?1",
                  {id});
}

Result<void> mark_failed(db::Db& db, std::string_view id, const StoredError& error) {
    // to_db writes the form that build_job reads back with StoredError::from_db.
    return update(db,
                  "UPDATE job SET status = 'failed', error_message = ?2, updated_at = datetime('now') WHERE id = ?1",
                  {id, error.to_db()});
}

Result<void> cancel(db::Db& db, std::string_view id) {
    return update(db, "UPDATE job SET status = 'cancelled', updated_at = datetime('now') WHERE id = ?1", {id});
}

Result<std::uint64_t> mark_interrupted(db::Db& db) {
    db::Conn conn = db.lock();
    // The count covers the jobs just moved from running to paused: two running and one failed give
    // 2. get_active still finds the paused ones.
    const std::int64_t changed =
        TRY(conn.execute("UPDATE job SET status = 'paused', updated_at = datetime('now') WHERE status = 'running'"));
    return static_cast<std::uint64_t>(changed);
}

}  // namespace vorlane::store::job
