#include "store/clip_draft.h"

#include "base/text.h"
#include "json/record.h"

namespace vorlane::store::clip_draft {

namespace {

const std::string kSelect = db::select_from<DraftRow>() + "WHERE clip_id = ?1";

Result<domain::ClipDraft> draft_from(const db::Row& row) { return build(TRY(read_row(row))); }

}  // namespace

Result<DraftRow> read_row(const db::Row& row) { return db::read_row<DraftRow>(row); }

Result<domain::ClipDraft> build(DraftRow row) {
    auto draft = json::read_text<nlohmann::json>(row.draft);
    if (!draft) return unexpected(Error::json(draft.error()));
    return domain::ClipDraft{std::move(row.clip_id), std::move(*draft), std::move(row.created_at),
                             std::move(row.updated_at)};
}

Result<std::optional<domain::ClipDraft>> get(db::Db& db, std::string_view clip_id) {
    db::Conn conn = db.lock();
    return conn.query_optional(kSelect, {clip_id}, draft_from);
}

Result<domain::ClipDraft> save(db::Db& db, std::string_view clip_id, const nlohmann::json& draft) {
    if (text::trim(clip_id).empty()) {
        return unexpected(Error::invalid_input(i18n::Msg("error.draft.clipRequired")));
    }
    if (draft.is_null()) return unexpected(Error::invalid_input(i18n::Msg("error.draft.required")));
    // Checked as get() will read it, before anything is written: a draft
    // stored and then unreadable would replace a good one for good.
    const auto text = json::dump_storable(draft);
    if (!text || text->size() > kMaxDraftBytes)
        return unexpected(Error::invalid_input(i18n::Msg("error.draft.unstorable")));
    db::Conn conn = db.lock();
    // A draft belongs to a clip: without one the insert would only fail on
    // the foreign key, which reads as a database fault.
    const auto clip = TRY(conn.query_optional("SELECT 1 FROM clip WHERE id = ?1", {clip_id},
                                              [](const db::Row& row) { return row.get<std::int64_t>(0); }));
    if (!clip) return unexpected(Error::not_found("Clip not found: " + std::string(clip_id)));
    TRY(conn.execute("INSERT INTO clip_draft (clip_id, draft) VALUES (?1, ?2) "
                     "ON CONFLICT(clip_id) DO UPDATE SET draft = excluded.draft, updated_at = datetime('now')",
                     {clip_id, *text}));
    return conn.query_row(kSelect, {clip_id}, draft_from);
}

Result<void> remove(db::Db& db, std::string_view clip_id) {
    db::Conn conn = db.lock();
    TRY(conn.execute("DELETE FROM clip_draft WHERE clip_id = ?1", {clip_id}));
    return {};
}

}  // namespace vorlane::store::clip_draft
