#pragma once
// The clip table: the clips a job produced, ranked by their score, with the
// render outcome and the cached render plan of each.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "db/row_map.h"
#include "domain/clip.h"
#include "domain/render_plan.h"

namespace vorlane::store::clip {

// The columns of one row as stored.
struct ClipRow {
    std::string id;
    std::string video_id;
    std::string job_id;
    std::string title;
    std::string description;
    std::optional<std::string> hook;
    float score = 0;
    std::string status;
    std::string segments;
    std::string edit;
    std::optional<std::string> output_path;
    std::optional<std::string> quality;
};

}  // namespace vorlane::store::clip

namespace vorlane::db {

template <>
struct RowMap<store::clip::ClipRow> {
    using T = store::clip::ClipRow;
    static constexpr std::string_view table = "clip";
    static constexpr auto columns = std::make_tuple(
        column("id", &T::id),
        column("video_id", &T::video_id),
        column("job_id", &T::job_id),
        column("title", &T::title),
        column("description", &T::description),
        column("hook", &T::hook),
        column("score", &T::score),
        column("status", &T::status),
        column("segments", &T::segments),
        column("edit", &T::edit),
        column("output_path", &T::output_path),
        column("quality", &T::quality));
};

}  // namespace vorlane::db

namespace vorlane::store::clip {

// The clip columns, in the order every query selects them.
inline constexpr std::string_view kColumns = db::column_list<ClipRow>;

// A NULL title, description or score fails the read (database error).
Result<ClipRow> read_clip(const db::Row& row);
// Segments or edit decisions that do not read give none and the defaults.
domain::Clip build_clip(ClipRow row);

// No row is the not-found error "Clip not found: <id>".
Result<domain::Clip> get(db::Db& db, std::string_view id);
// The job's clips, highest score first, equal scores by ascending id.
Result<std::vector<domain::Clip>> list_for_job(db::Db& db, std::string_view job_id);
Result<std::uint32_t> count_for_job(db::Db& db, std::string_view job_id);
Result<bool> has_any_for_job(db::Db& db, std::string_view job_id);

// Replaces the job's clips (and with them their drafts) by these, in one
// transaction: after a failure the job keeps its previous clips. Each clip
// gets a new id and the status "detected"; of each given clip the title,
// description, hook, score, segments and edit decisions are stored, the rest
// is ignored. A score that is not a finite number is refused.
Result<void> replace_for_job(db::Db& db, std::string_view video_id, std::string_view job_id,
                             std::span<const domain::Clip> clips);

// Single-row updates; a clip id without a row changes nothing.
Result<void> set_output_path(db::Db& db, std::string_view id, std::string_view path);  // also "rendered"
Result<void> set_status_exported(db::Db& db, std::string_view id);
Result<void> set_quality(db::Db& db, std::string_view id, domain::Quality quality);

// The cached render plan; none when there is no row, no plan, or a plan that
// no longer reads.
Result<std::optional<domain::plan::RenderPlan>> get_plan(db::Db& db, std::string_view id);
Result<void> set_plan(db::Db& db, std::string_view id, const domain::plan::RenderPlan& plan);

}  // namespace vorlane::store::clip
