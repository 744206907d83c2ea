#pragma once
// Saved instruction texts of the clip-detection ("detect") and edit-planning
// ("edit") model stages. A prompt's name is taken from its text; prompts are
// never updated, each create adds one.

#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "db/row_map.h"
#include "domain/preset.h"

namespace vorlane::store::prompt {

// A stored kind "edit" reads as the edit kind, any other text as detect.
inline domain::PromptKind kind_from_text(std::string text) {
    return text == "edit" ? domain::PromptKind::Edit : domain::PromptKind::Detect;
}

}  // namespace vorlane::store::prompt

namespace vorlane::db {

template <>
struct RowMap<domain::PromptPreset> {
    using T = domain::PromptPreset;
    static constexpr std::string_view table = "prompt_preset";
    static constexpr auto columns = std::make_tuple(
        column("id", &T::id),
        column<std::string>("kind", &T::kind, &store::prompt::kind_from_text),
        column("name", &T::name),
        column("prompt_text", &T::prompt_text),
        column("is_builtin", &T::is_builtin),
        column("created_at", &T::created_at),
        column("updated_at", &T::updated_at));
};

}  // namespace vorlane::db

namespace vorlane::store::prompt {

// The prompt columns, in the order every query selects them.
inline constexpr std::string_view kColumns = db::column_list<domain::PromptPreset>;

Result<domain::PromptPreset> row_to_preset(const db::Row& row);

// The name of a prompt text: its first line that is not blank, trimmed, and
// cut to 60 characters followed by "…" when longer; empty without one.
std::string name_from_text(std::string_view text);

// The prompts of a kind, newest first.
Result<std::vector<domain::PromptPreset>> list(db::Db& db, domain::PromptKind kind);
// Stores the text exactly as given, named after it.
Result<domain::PromptPreset> create(db::Db& db, domain::PromptKind kind, std::string_view text);
// "Prompt preset not found: <id>" when there is no such row.
Result<void> remove(db::Db& db, std::string_view id);

}  // namespace vorlane::store::prompt
