/*
 * Stores named job configurations as JSON text and reads them back as domain::ConfigPreset. Both
 * list and save pass their rows through preset_from, that is read_row and then build, so a
 * configuration that cannot be parsed surfaces as an error there.
 */
#include "store/config_preset.h"

#include "base/text.h"
#include "db/ids.h"
#include "json/record.h"

namespace vorlane::store::config_preset {

namespace {

const std::string kSelect = db::select_from<PresetRow>();

Result<domain::ConfigPreset> preset_from(const db::Row& row) { return build(TRY(read_row(row))); }

}  // namespace

Result<PresetRow> read_row(const db::Row& row) { return db::read_row<PresetRow>(row); }

Result<domain::ConfigPreset> build(PresetRow row) {
    auto config = json::read_text<domain::PresetConfig>(row.config);
    if (!config) return unexpected(Error::json(config.error()));
    return domain::ConfigPreset{std::move(row.id), std::move(row.name), std::move(*config),
                                std::move(row.created_at), std::move(row.updated_at)};
}

Result<std::vector<domain::ConfigPreset>> list(db::Db& db) {
    db::Conn conn = db.lock();
    return conn.query_all(kSelect + "ORDER BY updated_at DESC", {}, preset_from);
}

Result<domain::ConfigPreset> save(db::Db& db, const domain::SaveConfigPreset& input) {
    // The trimmed copy serves both the insert and the read back, so the two look for the same
    // name.
    const std::string name(text::trim(input.name));
    if (name.empty()) return unexpected(Error::invalid_input(i18n::Msg("error.configPreset.nameRequired")));
    db::Conn conn = db.lock();
    TRY(conn.execute("INSERT INTO config_preset (id, name, config) VALUES (?1, ?2, ?3) "
                     "ON CONFLICT(name) DO UPDATE SET name = excluded.name, config = excluded.config, "
                     "updated_at = datetime('now')",
                     {db::new_id(), name, json::write(input.config)}));
    // Read back by name, not by the id generated above: when the name existed, the row kept its
    // old id and the new one was never stored.
    return conn.query_row(kSelect + "WHERE name = ?1", {name}, preset_from);
}

Result<void> remove(db::Db& db, std::string_view id) {
    db::Conn conn = db.lock();
    // execute gives the number of deleted rows; 0 means that the id matched nothing.
    if (TRY(conn.execute("DELETE FROM config_preset WHERE id = ?1", {id})) == 0) {
        return unexpected(Error::not_found("Config preset not found: " + std::string(id)));
    }
    return {};
}

}  // namespace vorlane::store::config_preset
