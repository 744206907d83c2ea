/*
 * Keeps the user's changes to built-in items as sparse rows of one table. The two writers are
 * upserts that touch separate columns, so a deletion and an edit of the same path can arrive in
 * either order and share one row. The readers either pick out the hidden paths or load the whole
 * table into a map, parsing the tags from their JSON text on the way.
 */
#include "store/library_override.h"

#include "db/row_map.h"
#include "json/record.h"

namespace vorlane::store::library_override {
namespace {

// A row as stored, before its tags are read.
struct OverrideRow {
    std::string path;
    bool hidden = false;
    std::optional<std::string> name;
    std::optional<std::string> description;
    // JSON text of a string list, as set_edit writes it.
    std::optional<std::string> tags;
};

}  // namespace
}  // namespace vorlane::store::library_override

namespace vorlane::db {

template <>
struct RowMap<store::library_override::OverrideRow> {
    using T = store::library_override::OverrideRow;
    static constexpr std::string_view table = "library_default_override";
    static constexpr auto columns = std::make_tuple(
        column("path", &T::path),
        column("hidden", &T::hidden),
        column("name", &T::name),
        column("description", &T::description),
        column("tags", &T::tags));
};

}  // namespace vorlane::db

namespace vorlane::store::library_override {

Result<void> set_hidden(db::Db& db, std::string_view path) {
    db::Conn conn = db.lock();
    // The conflict branch assigns only hidden and updated_at, which is what preserves an earlier
    // edit; hiding a path twice just renews updated_at.
    TRY(conn.execute("INSERT INTO library_default_override (path, hidden) VALUES (?1, 1) "
                     "ON CONFLICT(path) DO UPDATE SET hidden = 1, updated_at = datetime('now')",
                     {path}));
    return {};
}

Result<void> set_edit(db::Db& db, std::string_view path, std::string_view name, std::string_view description,
                      const std::vector<std::string>& tags) {
    const std::string tags_text = json::write(tags);
    db::Conn conn = db.lock();
    // The three values are replaced together, so a caller changing only the name must pass the
    // current description and tags as well. Since hidden is not assigned, editing a deleted item
    // does not bring it back.
    TRY(conn.execute("INSERT INTO library_default_override (path, name, description, tags) VALUES (?1, ?2, ?3, ?4) "
                     "ON CONFLICT(path) DO UPDATE SET name = excluded.name, description = excluded.description, "
                     "tags = excluded.tags, updated_at = datetime('now')",
                     {path, name, description, tags_text}));
    return {};
}

Result<std::vector<std::string>> hidden_paths(db::Db& db) {
    db::Conn conn = db.lock();
    return conn.query_all("SELECT path FROM library_default_override WHERE hidden = 1", {},
                          [](const db::Row& row) { return row.get<std::string>(0); });
}

Result<std::map<std::string, Override>> all(db::Db& db) {
    db::Conn conn = db.lock();
    auto rows = TRY(conn.query_all(
        db::select_from<OverrideRow>(), {}, [](const db::Row& row) -> Result<std::pair<std::string, Override>> {
            OverrideRow stored = TRY(db::read_row<OverrideRow>(row));
            Override o;
            o.hidden = stored.hidden;
            o.name = std::move(stored.name);
            o.description = std::move(stored.description);
            // NULL tags leave o.tags absent, while a stored empty list gives a present but empty
            // vector, which replaces the catalogue's tags with none.
            if (stored.tags) {
                auto tags = json::read_text<std::vector<std::string>>(*stored.tags);
                if (!tags) return unexpected(Error::json(tags.error()));
                o.tags = std::move(*tags);
            }
            return std::pair{std::move(stored.path), std::move(o)};
        }));
    // No entry is lost to a duplicate key: ON CONFLICT(path) requires path to be unique in the
    // table.
    return std::map<std::string, Override>(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

}  // namespace vorlane::store::library_override
