#include "store/library_override.h"

#include "json/record.h"

namespace vorlane::store::library_override {

Result<void> set_hidden(db::Db& db, std::string_view path) {
    db::Conn conn = db.lock();
    TRY(conn.execute("INSERT INTO library_default_override (path, hidden) VALUES (?1, 1) "
                     "ON CONFLICT(path) DO UPDATE SET hidden = 1, updated_at = datetime('now')",
                     {path}));
    return {};
}

Result<void> set_edit(db::Db& db, std::string_view path, std::string_view name, std::string_view description,
                      const std::vector<std::string>& tags) {
    const std::string tags_text = json::write(tags);
    db::Conn conn = db.lock();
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
        "SELECT path, hidden, name, description, tags FROM library_default_override", {},
        [](const db::Row& row) -> Result<std::pair<std::string, Override>> {
            Override o;
            std::string path = TRY(row.get<std::string>(0));
            o.hidden = TRY(row.get<bool>(1));
            o.name = TRY(row.get<std::optional<std::string>>(2));
            o.description = TRY(row.get<std::optional<std::string>>(3));
            if (auto text = TRY(row.get<std::optional<std::string>>(4))) {
                auto tags = json::read_text<std::vector<std::string>>(*text);
                if (!tags) return unexpected(Error::json(tags.error()));
                o.tags = std::move(*tags);
            }
            return std::pair{std::move(path), std::move(o)};
        }));
    return std::map<std::string, Override>(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

}  // namespace vorlane::store::library_override
