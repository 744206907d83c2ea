#pragma once
// The clip editor's saved draft of a clip, one per clip. The draft is the
// page's own JSON value; the core keeps it without looking into it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/db.h"
#include "db/row_map.h"
#include "domain/clip.h"

namespace vorlane::store::clip_draft {

struct DraftRow {
    std::string clip_id;
    std::string draft;
    std::string created_at;
    std::string updated_at;
};

}  // namespace vorlane::store::clip_draft

namespace vorlane::db {

template <>
struct RowMap<store::clip_draft::DraftRow> {
    using T = store::clip_draft::DraftRow;
    static constexpr std::string_view table = "clip_draft";
    static constexpr auto columns = std::make_tuple(
        column("clip_id", &T::clip_id),
        column("draft", &T::draft),
        column("created_at", &T::created_at),
        column("updated_at", &T::updated_at));
};

}  // namespace vorlane::db

namespace vorlane::store::clip_draft {

// The draft columns, in the order every query selects them.
inline constexpr std::string_view kColumns = db::column_list<DraftRow>;

Result<DraftRow> read_row(const db::Row& row);
// A stored draft that is not JSON is the JSON error.
Result<domain::ClipDraft> build(DraftRow row);

// The clip's draft, or none.
Result<std::optional<domain::ClipDraft>> get(db::Db& db, std::string_view clip_id);

// The largest draft text stored (the largest call the page can make).
inline constexpr std::size_t kMaxDraftBytes = std::size_t{16} << 20;

// Stores the draft, replacing an earlier one (whose created_at stays). A
// clip id that is blank fails with "error.draft.clipRequired", a null draft
// with "error.draft.required", a draft whose text get() could not read back
// (nested deeper than the record kit reads) or that is longer than
// kMaxDraftBytes with "error.draft.unstorable", all before the database is
// touched, so the earlier draft stays; a clip id without a clip is refused.
Result<domain::ClipDraft> save(db::Db& db, std::string_view clip_id, const nlohmann::json& draft);

// Removing a draft that does not exist is no failure.
Result<void> remove(db::Db& db, std::string_view clip_id);

}  // namespace vorlane::store::clip_draft
