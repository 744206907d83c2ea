/*
 * Creates, lists and deletes saved prompts, deriving each name from the prompt's text. A new row
 * is marked as not built in and then read back, so the caller receives the stored columns,
 * including those the insert does not set.
 */
#include "store/prompt.h"

#include "db/ids.h"
#include "base/text.h"
#include "json/record.h"

namespace vorlane::store::prompt {

namespace {

constexpr std::size_t kNameChars = 60;

const std::string kSelect = db::select_from<domain::PromptPreset>();

}  // namespace

Result<domain::PromptPreset> row_to_preset(const db::Row& row) { return db::read_row<domain::PromptPreset>(row); }

// Drops blank lines from the front of the view until a line has content: "\n  Find jokes \nmore"
// gives "Find jokes".
std::string name_from_text(std::string_view text) {
    while (true) {
        const auto end = text.find('\n');
        const std::string_view line = text::trim(text.substr(0, end));
        if (!line.empty()) {
            if (text::char_count(line) <= kNameChars) return std::string(line);
            // The limit counts characters but substr counts bytes, hence the conversion. A line of
            // 61 characters keeps 60 and gains the ellipsis.
            return std::string(line.substr(0, text::prefix_bytes(line, kNameChars))) + "\u2026";
        }
        // Must come before remove_prefix: npos + 1 wraps to 0, so the last line would be examined
        // forever.
        if (end == std::string_view::npos) return {};
        text.remove_prefix(end + 1);
    }
}

Result<std::vector<domain::PromptPreset>> list(db::Db& db, domain::PromptKind kind) {
    db::Conn conn = db.lock();
    return conn.query_all(kSelect + "WHERE kind = ?1 ORDER BY created_at DESC", {json::name_of(kind)},
                          row_to_preset);
}

Result<domain::PromptPreset> create(db::Db& db, domain::PromptKind kind, std::string_view text) {
    const std::string name = name_from_text(text);
    const std::string id = db::new_id();
    db::Conn conn = db.lock();
    TRY(conn.execute("INSERT INTO prompt_preset (id, kind, name, prompt_text, is_builtin) VALUES (?1, ?2, ?3, ?4, 0)",
                     {id, json::name_of(kind), name, text}));
    return conn.query_row(kSelect + "WHERE id = ?1", {id}, row_to_preset);
}

Result<void> remove(db::Db& db, std::string_view id) {
    db::Conn conn = db.lock();
    if (TRY(conn.execute("DELETE FROM prompt_preset WHERE id = ?1", {id})) == 0) {
        return unexpected(Error::not_found("Prompt preset not found: " + std::string(id)));
    }
    return {};
}

}  // namespace vorlane::store::prompt
