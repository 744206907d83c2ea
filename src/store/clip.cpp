/*
 * Keeps the clip table: it turns rows into domain::Clip values, swaps a job's whole set of clips
 * and updates single columns. A row becomes a ClipRow in read_clip and then a clip in build_clip;
 * get and list_for_job run both through clip_from. The setters go through update, which takes the
 * connection itself, while replace_for_job holds one connection and one transaction for all its
 * statements. The render plan is not part of ClipRow and travels only through get_plan and
 * set_plan.
 */
#include "store/clip.h"

#include <cmath>

#include "db/ids.h"
#include "json/record.h"

namespace vorlane::store::clip {

namespace {

// Clauses are appended without a leading space, so this text has to end in whitespace.
const std::string kSelect = db::select_from<ClipRow>();

Result<domain::Clip> clip_from(const db::Row& row) { return build_clip(TRY(read_clip(row))); }

// The count of changed rows is dropped here, so a setter cannot tell its caller that the id had no
// row.
Result<void> update(db::Db& db, std::string_view sql, const db::Params& params) {
    db::Conn conn = db.lock();
    TRY(conn.execute(sql, params));
    return {};
}

}  // namespace

Result<ClipRow> read_clip(const db::Row& row) { return db::read_row<ClipRow>(row); }

domain::Clip build_clip(ClipRow row) {
    domain::Clip clip;
    clip.id = std::move(row.id);
    clip.video_id = std::move(row.video_id);
    clip.job_id = std::move(row.job_id);
    clip.title = std::move(row.title);
    clip.description = std::move(row.description);
    clip.hook = std::move(row.hook);
    clip.score = row.score;
    clip.status = std::move(row.status);
    if (auto segments = json::read_text<std::vector<domain::TimeRange>>(row.segments)) {
        clip.segments = std::move(*segments);
    }
    if (auto edit = json::read_text<domain::EditDecisions>(row.edit)) clip.edit = std::move(*edit);
    clip.output_path = std::move(row.output_path);
    // "full_hd" has to match what json::name_of gives set_quality for FullHd, since other stored
    // text reads as Hd. A NULL leaves clip.quality as it was constructed.
    if (row.quality) clip.quality = *row.quality == "full_hd" ? domain::Quality::FullHd : domain::Quality::Hd;
    return clip;
}

Result<domain::Clip> get(db::Db& db, std::string_view id) {
    db::Conn conn = db.lock();
    auto clip = TRY(conn.query_optional(kSelect + "WHERE id = ?1", {id}, clip_from));
    if (!clip) return unexpected(Error::not_found("Clip not found: " + std::string(id)));
    return std::move(*clip);
}

Result<std::vector<domain::Clip>> list_for_job(db::Db& db, std::string_view job_id) {
    db::Conn conn = db.lock();
    // Without the id as second key SQLite could return equal scores in any order.
    return conn.query_all(kSelect + "WHERE job_id = ?1 ORDER BY score DESC, id", {job_id}, clip_from);
}

Result<std::uint32_t> count_for_job(db::Db& db, std::string_view job_id) {
    db::Conn conn = db.lock();
    // COUNT(*) yields a row even when nothing matches, so a job without clips gives 0 and not a
    // missing row.
    return conn.query_row("SELECT COUNT(*) FROM clip WHERE job_id = ?1", {job_id},
                          [](const db::Row& row) { return row.get<std::uint32_t>(0); });
}

Result<bool> has_any_for_job(db::Db& db, std::string_view job_id) {
    db::Conn conn = db.lock();
    return conn.query_row("SELECT EXISTS(SELECT 1 FROM clip WHERE job_id = ?1)", {job_id},
                          [](const db::Row& row) { return row.get<bool>(0); });
}

Result<void> replace_for_job(db::Db& db, std::string_view video_id, std::string_view job_id,
                             std::span<const domain::Clip> clips) {
    db::Conn conn = db.lock();
    return db::in_transaction(conn, [&]() -> Result<void> {
        // The old clips go first, so an empty span simply leaves the job without clips.
        TRY(conn.execute("DELETE FROM clip WHERE job_id = ?1", {job_id}));
        db::Statement insert = TRY(conn.prepare(
            "INSERT INTO clip (id, video_id, job_id, title, description, hook, score, segments, edit, status) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'detected')"));
        for (const domain::Clip& clip : clips) {
            // SQLite would store a NaN as NULL, and a clip without a score no
            // longer reads.
            if (!std::isfinite(clip.score)) {
                // With a bad score in the second of three clips, the first is already inserted;
                // returning the error from the lambda undoes that insert and the delete.
                return unexpected(Error::internal("clip \"" + clip.title + "\" has a score that is not a number"));
            }
            // SQLite refuses new bindings on a statement that has run until it is reset.
            insert.reset();
            TRY(insert.bind({db::new_id(), video_id, job_id, clip.title, clip.description, clip.hook, clip.score,
                             json::write(clip.segments), json::write(clip.edit)}));
            TRY(insert.run());
        }
        return {};
    });
}

Result<void> set_output_path(db::Db& db, std::string_view id, std::string_view path) {
    // Path and status change in one statement, so they cannot disagree. Rendering an exported clip
    // again puts it back to "rendered".
    return update(db,
                  "UPDATE clip SET output_path = ?2, status = 'rendered', updated_at = datetime('now') WHERE id = ?1",
                  {id, path});
}

Result<void> set_status_exported(db::Db& db, std::string_view id) {
    return update(db, "UPDATE clip SET status = 'exported', updated_at = datetime('now') WHERE id = ?1", {id});
}

Result<void> set_quality(db::Db& db, std::string_view id, domain::Quality quality) {
    return update(db, "UPDATE clip SET quality = ?2, updated_at = datetime('now') WHERE id = ?1",
                  {id, json::name_of(quality)});
}

Result<std::optional<domain::plan::RenderPlan>> get_plan(db::Db& db, std::string_view id) {
    db::Conn conn = db.lock();
    auto text = TRY(conn.query_optional("SELECT plan FROM clip WHERE id = ?1", {id}, [](const db::Row& row) {
        return row.get<std::optional<std::string>>(0);
    }));
    // The outer optional is empty when there is no row, the inner one when the plan column is
    // NULL.
    if (!text || !*text) return std::optional<domain::plan::RenderPlan>{};
    auto plan = json::read_text<domain::plan::RenderPlan>(**text);
    // An unreadable plan counts as a cache miss, not as an error.
    if (!plan) return std::optional<domain::plan::RenderPlan>{};
    return std::optional<domain::plan::RenderPlan>{std::move(*plan)};
}

Result<void> set_plan(db::Db& db, std::string_view id, const domain::plan::RenderPlan& plan) {
    // Written before the lock is taken: a large plan holds nobody up.
    const std::string text = TRY(domain::plan::write_storable(plan));
    return update(db, "UPDATE clip SET plan = ?2, updated_at = datetime('now') WHERE id = ?1", {id, text});
}

}  // namespace vorlane::store::clip
