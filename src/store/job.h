#pragma once
// The job table: processing runs of a video. The job's worker moves a job
// through its states (mark_running ... mark_failed, cancel), records the
// artifact files of each stage, and start-up pauses the jobs that were
// running when the application stopped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "db/row_map.h"
#include "domain/job.h"
#include "domain/source.h"
#include "error/stored.h"

namespace vorlane::store::job {

// The kinds of clip jobs, as an SQL list.
inline constexpr std::string_view kClipKinds = "('get-clips', 'rerun-get-clips')";

// The columns of one row as stored.
struct JobRow {
    std::string id;
    std::string video_id;
    std::string kind;
    std::optional<std::string> pipeline_config;
    std::string status;
    std::optional<std::string> current_stage;
    double progress = 0;
    std::string artifacts;
    std::optional<std::string> error_message;
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;
    std::string created_at;
    std::string updated_at;
};

}  // namespace vorlane::store::job

namespace vorlane::db {

template <>
struct RowMap<store::job::JobRow> {
    using T = store::job::JobRow;
    static constexpr std::string_view table = "job";
    static constexpr auto columns = std::make_tuple(
        column("id", &T::id),
        column("video_id", &T::video_id),
        column("kind", &T::kind),
        column("pipeline_config", &T::pipeline_config),
        column("status", &T::status),
        column("current_stage", &T::current_stage),
        column("progress", &T::progress),
        column("artifacts", &T::artifacts),
        column("error_message", &T::error_message),
        column("started_at", &T::started_at),
        column("completed_at", &T::completed_at),
        column("created_at", &T::created_at),
        column("updated_at", &T::updated_at));
};

}  // namespace vorlane::db

namespace vorlane::store::job {

// The job columns, in the order every query selects them.
inline constexpr std::string_view kColumns = db::column_list<JobRow>;

// Reads the job columns of a row (kColumns order, from column 0).
Result<JobRow> read_row(const db::Row& row);
// A stored kind outside the three fails with the internal error
// "unknown job kind: <text>" (tested before the configuration); a
// configuration that does not read is the JSON error.
Result<domain::Job> build_job(JobRow row);

// The job with this id on an already locked connection; no row is the
// database error "query returned no rows".
Result<domain::Job> read_job(db::Conn& conn, std::string_view id);

Result<domain::Job> get(db::Db& db, std::string_view id);

// The newest running, paused or completed job of the scope (every kind
// without one); none when there is no such job.
Result<std::optional<domain::Job>> get_active(db::Db& db, std::optional<domain::JobScope> scope);

Result<bool> has_clip_job(db::Db& db, std::string_view video_id);
Result<std::vector<std::string>> ids_for_video(db::Db& db, std::string_view video_id);
// The video's clip jobs, newest first.
Result<std::vector<domain::Job>> list_for_video(db::Db& db, std::string_view video_id);

// A new video row of its own and a queued transcription job for it, in one
// transaction; after a failure neither row exists.
Result<domain::Job> create_transcription(db::Db& db, const domain::MediaSourceInput& source);

// State changes. A job id without a row changes nothing.
Result<void> mark_running(db::Db& db, std::string_view id, std::string_view stage, double progress);
Result<void> set_progress(db::Db& db, std::string_view id, std::string_view stage, double progress);
Result<void> set_artifact(db::Db& db, std::string_view id, std::string_view key, std::string_view path);
Result<void> mark_completed(db::Db& db, std::string_view id);
Result<void> mark_failed(db::Db& db, std::string_view id, const StoredError& error);
Result<void> cancel(db::Db& db, std::string_view id);

// Pauses every running job (start-up); the number of jobs paused.
Result<std::uint64_t> mark_interrupted(db::Db& db);

}  // namespace vorlane::store::job
