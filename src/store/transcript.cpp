/*
 * Maintains the transcript row of a video and builds the paged transcript list. record and ensure
 * share one insert and differ in what they do on a conflict, while the speaker count and the edits
 * are written by updates that need an existing row. list and count share filter_of, so a page and
 * its total follow the same condition.
 */
#include "store/transcript.h"

#include "base/text.h"
#include "db/sql_text.h"
#include "json/record.h"
#include "store/job.h"
#include "store/video.h"

namespace vorlane::store::transcript {

namespace {

// Ends with a space because each caller appends its own ON CONFLICT clause.
constexpr std::string_view kInsert =
    "INSERT INTO transcript (video_id, language, duration_ms, segment_count, word_count, preview, offset_ms) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ";

// The order must match ?1 to ?7 of kInsert. segment_count and word_count have the same type, so
// swapping them would compile and store wrong figures.
db::Params figures_params(std::string_view video_id, const Figures& f, std::int64_t offset_ms) {
    return {video_id, f.language, f.duration_ms, f.segment_count, f.word_count, f.preview, offset_ms};
}

// Videos with a transcript row, or with a transcription job that has not
// written one yet, whose title matches the query (every title without one),
// and the value of ?1.
struct Filter {
    std::string sql;
    std::optional<std::string> value;
};

// The SQL relies on the caller's aliases: v for the video and t for the outer-joined transcript,
// whose video_id is NULL when the video has no row.
Filter filter_of(std::optional<std::string_view> query) {
    std::string sql =
        "(t.video_id IS NOT NULL OR EXISTS (SELECT 1 FROM job j WHERE j.video_id = v.id AND j.kind = 'transcribe')) ";
    // ?1 is mentioned even without a query, so list can keep binding its page as ?2 and ?3. Bound
    // to NULL, the test holds for every row.
    if (!like_pattern(query)) return {sql + "AND ?1 IS NULL", std::nullopt};
    // Dereferencing the query is valid here, since like_pattern gives a value only for a present
    // query that is not blank.
    db::Contains title = db::contains("v.title", "?1", text::trim(*query));
    return {sql + "AND " + title.sql, std::move(title.value)};
}

}  // namespace

Result<void> record(db::Db& db, std::string_view video_id, const Figures& figures, std::int64_t offset_ms) {
    db::Conn conn = db.lock();
    // speaker_count, edits and edited_at are not part of kInsert, so they are reset with literals.
    // A new column tied to the old segmentation would have to be cleared here too, or it would
    // outlive a new transcription.
    TRY(conn.execute(std::string(kInsert) +
                         "ON CONFLICT(video_id) DO UPDATE SET language = excluded.language, "
                         "duration_ms = excluded.duration_ms, segment_count = excluded.segment_count, "
                         "word_count = excluded.word_count, preview = excluded.preview, "
                         "offset_ms = excluded.offset_ms, speaker_count = NULL, edits = '{}', edited_at = NULL, "
                         "updated_at = datetime('now')",
                     figures_params(video_id, figures, offset_ms)));
    return {};
}

Result<void> ensure(db::Db& db, std::string_view video_id, const Figures& figures, std::int64_t offset_ms) {
    db::Conn conn = db.lock();
    // An existing row still counts as success, so the result does not tell whether a row was
    // created.
    TRY(conn.execute(std::string(kInsert) + "ON CONFLICT(video_id) DO NOTHING",
                     figures_params(video_id, figures, offset_ms)));
    return {};
}

Result<bool> exists(db::Db& db, std::string_view video_id) {
    db::Conn conn = db.lock();
    const auto n = TRY(conn.query_row("SELECT COUNT(*) FROM transcript WHERE video_id = ?1", {video_id},
                                      [](const db::Row& row) { return row.get<std::int64_t>(0); }));
    return n > 0;
}

Result<void> set_speaker_count(db::Db& db, std::string_view video_id, std::optional<std::uint32_t> count) {
    db::Conn conn = db.lock();
    // Updating no row is not an error here, unlike in save_edits.
    TRY(conn.execute("UPDATE transcript SET speaker_count = ?2, updated_at = datetime('now') WHERE video_id = ?1",
                     {video_id, count}));
    return {};
}

Result<std::optional<TranscriptIndex>> read_index(const db::Row& row, int first) {
    // The first index column is language, which the writers here fill from a plain string, so NULL
    // means the join found no row. Reordering the RowMap could put speaker_count first, and that
    // is NULL after each record, so existing transcripts would then read as absent.
    if (row.is_null(first)) return std::optional<TranscriptIndex>{};
    return std::optional<TranscriptIndex>{TRY(db::read_row<TranscriptIndex>(row, first))};
}

Result<std::optional<TranscriptIndex>> get_index(db::Db& db, std::string_view video_id) {
    db::Conn conn = db.lock();
    // The result is nested: the outer optional says whether a row was found, the inner one comes
    // from read_index. The lines below flatten the two.
    auto found = TRY(conn.query_optional(db::select_from<TranscriptIndex>() + "WHERE video_id = ?1",
                                         {video_id}, [](const db::Row& row) { return read_index(row, 0); }));
    if (!found) return std::optional<TranscriptIndex>{};
    return std::move(*found);
}

Result<StoredEdits> get_edits(db::Db& db, std::string_view video_id) {
    db::Conn conn = db.lock();
    auto found = TRY(conn.query_optional(
        "SELECT edits, edited_at FROM transcript WHERE video_id = ?1", {video_id},
        [](const db::Row& row) -> Result<StoredEdits> {
            StoredEdits out;
            // Only a parse failure is dropped; a database error still leaves through TRY.
            // edited_at is read either way, so it can be set beside empty edits.
            if (auto edits = json::read_text<TranscriptEdits>(TRY(row.get<std::string>(0)))) {
                out.edits = std::move(*edits);
            }
            out.edited_at = TRY(row.get<std::optional<std::string>>(1));
            return out;
        }));
    return found ? std::move(*found) : StoredEdits{};
}

Result<std::string> save_edits(db::Db& db, std::string_view video_id, const TranscriptEdits& edits) {
    const std::string text = json::write(edits);
    db::Conn conn = db.lock();
    const auto changed = TRY(conn.execute(
        "UPDATE transcript SET edits = ?2, edited_at = datetime('now'), updated_at = datetime('now') "
        "WHERE video_id = ?1",
        {video_id, text}));
    // Checked before the read-back, which would otherwise report a missing video as a query
    // without rows.
    if (changed == 0) return unexpected(Error::not_found("Transcript not found: " + std::string(video_id)));
    return conn.query_row("SELECT edited_at FROM transcript WHERE video_id = ?1", {video_id},
                          [](const db::Row& row) { return row.get<std::string>(0); });
}

std::optional<std::string> like_pattern(std::optional<std::string_view> query) {
    if (!query) return std::nullopt;
    const std::string_view trimmed = text::trim(*query);
    if (trimmed.empty()) return std::nullopt;
    return db::contains_pattern(trimmed);
}

Result<std::vector<TranscriptSummary>> list(db::Db& db, std::uint32_t limit, std::uint32_t offset,
                                            std::optional<std::string_view> query) {
    const Filter filter = filter_of(query);
    // Completes both subqueries below, including their closing parenthesis. The shared order, with
    // the id breaking ties, makes the status and the job id come from the same job.
    const std::string newest_job = "FROM job j WHERE j.video_id = v.id ORDER BY j.created_at DESC, j.id DESC LIMIT 1)";
    // The clip flag looks at all of the video's jobs, but the status and id only at the newest. A
    // video with an old clip job and a newer transcription therefore has origin Clips and the
    // transcription's status. Ordering by v.id as well keeps pages consistent when creation times
    // are equal.
    const std::string sql =
        "SELECT " + video::video_columns_as("v") +
        ", EXISTS (SELECT 1 FROM job j WHERE j.video_id = v.id AND j.kind IN " + std::string(job::kClipKinds) +
        "), (SELECT j.status " + newest_job + ", (SELECT j.id " + newest_job + ", " + db::columns_as<TranscriptIndex>("t") +
        " FROM video v LEFT JOIN transcript t ON t.video_id = v.id WHERE " + filter.sql +
        " ORDER BY v.created_at DESC, v.id DESC LIMIT ?2 OFFSET ?3";
    db::Conn conn = db.lock();
    return conn.query_all(sql, {filter.value, limit, offset},
                          [](const db::Row& row) -> Result<TranscriptSummary> {
                              TranscriptSummary summary;
                              // Columns are read by position and must follow the SELECT. If a
                              // video had 12 columns, they would be 0 to 11, the clip flag 12, the
                              // status 13, the job id 14, and the transcript would start at 15.
                              constexpr int kAfterVideo = static_cast<int>(db::column_count<domain::Video>);
                              summary.video = TRY(video::read_video_row(row));
                              summary.origin = TRY(row.get<bool>(kAfterVideo)) ? domain::JobScope::Clips
                                                                               : domain::JobScope::Transcribe;
                              // The status and job id are NULL for a video that has a transcript
                              // row but no job.
                              summary.status = TRY(row.get<std::optional<std::string>>(kAfterVideo + 1));
                              summary.job_id = TRY(row.get<std::optional<std::string>>(kAfterVideo + 2));
                              summary.transcript = TRY(read_index(row, kAfterVideo + 3));
                              return summary;
                          });
}

Result<std::uint32_t> count(db::Db& db, std::optional<std::string_view> query) {
    const Filter filter = filter_of(query);
    db::Conn conn = db.lock();
    // ON CONFLICT(video_id) requires that column to be unique, so the join yields at most one row
    // per video and COUNT(*) counts videos.
    return conn.query_row(
        "SELECT COUNT(*) FROM video v LEFT JOIN transcript t ON t.video_id = v.id WHERE " + filter.sql,
        {filter.value}, [](const db::Row& row) { return row.get<std::uint32_t>(0); });
}

}  // namespace vorlane::store::transcript
