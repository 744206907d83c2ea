#pragma once
// Saved instruction texts of the clip-detection ("detect") and edit-planning
// ("edit") model stages. A prompt's name is taken from its text; prompts are
// never updated, each create adds one.

#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "domain/preset.h"

namespace vorlane::store::prompt {

inline constexpr std::string_view kColumns = "id, kind, name, prompt_text, is_builtin, created_at, updated_at";

// A stored kind "edit" reads as the edit kind, any other text as detect.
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
