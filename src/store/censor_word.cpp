#include "store/censor_word.h"

#include "base/text.h"

namespace vorlane::store::censor_word {

namespace {
constexpr std::int64_t kListLimit = 100;
}

Result<void> remember(db::Db& db, std::span<const std::string> words) {
    db::Conn conn = db.lock();
    db::Statement upsert = TRY(conn.prepare(
        "INSERT INTO censor_word (word) VALUES (?1) "
        "ON CONFLICT(word) DO UPDATE SET word = excluded.word, uses = uses + 1, updated_at = datetime('now')"));
    for (const std::string& word : words) {
        const std::string_view trimmed = text::trim(word);
        if (trimmed.empty()) continue;
        upsert.reset();
        TRY(upsert.bind({trimmed}));
        TRY(upsert.run());
    }
    return {};
}

Result<std::vector<std::string>> list(db::Db& db) {
    db::Conn conn = db.lock();
    // updated_at has whole seconds: words tied on both come in a fixed order,
    // the one first stored last ahead (by rowid; a choice of ours, any fixed
    // order would do).
    return conn.query_all("SELECT word FROM censor_word ORDER BY uses DESC, updated_at DESC, rowid DESC LIMIT ?1",
                          {kListLimit}, [](const db::Row& row) { return row.get<std::string>(0); });
}

Result<void> remove(db::Db& db, std::string_view word) {
    db::Conn conn = db.lock();
    TRY(conn.execute("DELETE FROM censor_word WHERE word = ?1", {text::trim(word)}));
    return {};
}

}  // namespace vorlane::store::censor_word
