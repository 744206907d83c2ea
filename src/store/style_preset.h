#pragma once
// The user's own text and caption styles; (kind, name) is unique with the
// name in any letter case. The style is the page's JSON value, kept as is.

#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "domain/preset.h"

namespace vorlane::store::style_preset {

inline constexpr std::string_view kColumns = "id, name, kind, style, created_at, updated_at";

struct PresetRow {
    std::string id;
    std::string name;
    std::string kind;
    std::string style;
    std::string created_at;
    std::string updated_at;
};

Result<PresetRow> read_row(const db::Row& row);
// A style that is not JSON is the JSON error.
Result<domain::StylePreset> build(PresetRow row);

// The styles of a kind ("text" or "caption"), oldest first.
Result<std::vector<domain::StylePreset>> list(db::Db& db, std::string_view kind);
// Saves under the trimmed name; a style of the kind with that name in any
// letter case is replaced (id, kind and created_at stay, the name takes the
// new spelling). A blank name fails with "error.style.nameRequired", then a
// blank kind with "error.style.kindRequired".
Result<domain::StylePreset> save(db::Db& db, const domain::SaveStylePreset& input);
// "Style preset not found: <id>" when there is no such row.
Result<void> remove(db::Db& db, std::string_view id);

}  // namespace vorlane::store::style_preset
