/*
 * Stores named styles per kind, as JSON text in the row and as a parsed value outside it. Reading
 * has two steps, read_row for the columns and build for the JSON, which preset_from joins for the
 * queries. Saving validates the input, upserts it and returns the row read back.
 */
#include "store/style_preset.h"

#include "base/text.h"
#include "db/ids.h"
#include "json/record.h"

namespace vorlane::store::style_preset {

namespace {

const std::string kSelect = db::select_from<PresetRow>();

Result<domain::StylePreset> preset_from(const db::Row& row) { return build(TRY(read_row(row))); }

}  // namespace

Result<PresetRow> read_row(const db::Row& row) { return db::read_row<PresetRow>(row); }

Result<domain::StylePreset> build(PresetRow row) {
    // Parsed before any member is moved out of the row, so a bad style fails before a preset is
    // assembled.
    auto style = json::read_text<nlohmann::json>(row.style);
    if (!style) return unexpected(Error::json(style.error()));
    return domain::StylePreset{std::move(row.id),   std::move(row.name),       std::move(row.kind),
                               std::move(*style), std::move(row.created_at), std::move(row.updated_at)};
}

Result<std::vector<domain::StylePreset>> list(db::Db& db, std::string_view kind) {
    db::Conn conn = db.lock();
    return conn.query_all(kSelect + "WHERE kind = ?1 ORDER BY created_at ASC", {kind}, preset_from);
}

Result<domain::StylePreset> save(db::Db& db, const domain::SaveStylePreset& input) {
    const std::string name(text::trim(input.name));
    if (name.empty()) return unexpected(Error::invalid_input(i18n::Msg("error.style.nameRequired")));
    // The trimmed kind is only tested for being blank; unlike the name, the kind is stored as
    // given.
    if (text::trim(input.kind).empty()) {
        return unexpected(Error::invalid_input(i18n::Msg("error.style.kindRequired")));
    }
    // Written only when build() will read it back.
    const auto style = json::dump_storable(input.style);
    if (!style) return unexpected(Error::json(style.error()));
    db::Conn conn = db.lock();
    TRY(conn.execute("INSERT INTO style_preset (id, name, kind, style) VALUES (?1, ?2, ?3, ?4) "
                     "ON CONFLICT(kind, name) DO UPDATE SET name = excluded.name, style = excluded.style, "
                     "updated_at = datetime('now')",
                     {db::new_id(), name, input.kind, *style}));
    // Looked up by kind and name because the new id is discarded on a conflict. Saving "TITLE"
    // over "Title" has already changed the stored name to "TITLE", so even an exact comparison
    // finds the row.
    return conn.query_row(kSelect + "WHERE kind = ?1 AND name = ?2", {input.kind, name}, preset_from);
}

Result<void> remove(db::Db& db, std::string_view id) {
    db::Conn conn = db.lock();
    // The number of deleted rows is the existence test, so no separate query is needed.
    if (TRY(conn.execute("DELETE FROM style_preset WHERE id = ?1", {id})) == 0) {
        return unexpected(Error::not_found("Style preset not found: " + std::string(id)));
    }
    return {};
}

}  // namespace vorlane::store::style_preset
