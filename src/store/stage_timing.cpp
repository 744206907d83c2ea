/*
 * Upserts one timing per job and stage, and reads a job's timings back in start order with labels
 * supplied by the caller. Running a stage again updates its existing row.
 */
#include "store/stage_timing.h"

#include "db/ids.h"
#include "db/row_map.h"

namespace vorlane::db {

// The stored columns of a timing; its label is not stored but given by the
// caller.
template <>
struct RowMap<domain::StageTiming> {
    using T = domain::StageTiming;
    static constexpr std::string_view table = "stage_timing";
    static constexpr auto columns = std::make_tuple(
        column("stage", &T::stage),
        column("status", &T::status),
        column("duration_ms", &T::duration_ms),
        column("started_at", &T::started_at),
        column("ended_at", &T::ended_at));
};

}  // namespace vorlane::db

namespace vorlane::store::stage_timing {

Result<void> record(db::Db& db, std::string_view job_id, std::string_view stage, std::string_view status,
                    std::int64_t duration_ms, std::string_view started_at, std::string_view ended_at) {
    // Used only when the row is new; a conflict keeps the stored id.
    const std::string id = db::new_id();
    db::Conn conn = db.lock();
    // The final WHERE guards the update. With 'completed' stored and 'skipped' arriving, both
    // inner tests hold, NOT makes the condition false, and the call succeeds without a change.
    // With 'skipped' stored and 'completed' arriving, the row is replaced.
    TRY(conn.execute(
        "INSERT INTO stage_timing (id, job_id, stage, status, duration_ms, started_at, ended_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
        "ON CONFLICT(job_id, stage) DO UPDATE SET status = excluded.status, duration_ms = excluded.duration_ms, "
        "started_at = excluded.started_at, ended_at = excluded.ended_at "
        "WHERE NOT (excluded.status = 'skipped' AND stage_timing.status <> 'skipped')",
        {id, job_id, stage, status, duration_ms, started_at, ended_at}));
    return {};
}

Result<std::vector<domain::StageTiming>> list_for_job(db::Db& db, std::string_view job_id,
                                                      const StageLabel& label) {
    db::Conn conn = db.lock();
    // started_at is compared as text, so the order is chronological only while callers use one
    // fixed format. An upsert keeps the rowid, so rewriting a row does not move it among ties.
    return conn.query_all(db::select_from<domain::StageTiming>() + "WHERE job_id = ?1 ORDER BY started_at ASC, rowid ASC",
                          {job_id}, [&](const db::Row& row) -> Result<domain::StageTiming> {
                              domain::StageTiming timing = TRY(db::read_row<domain::StageTiming>(row));
                              // The test is needed because calling an empty std::function throws.
                              timing.label = label ? label(timing.stage) : timing.stage;
                              return timing;
                          });
}

}  // namespace vorlane::store::stage_timing
