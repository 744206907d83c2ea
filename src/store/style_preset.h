#pragma once
// The user's own text and caption styles; (kind, name) is unique with the
// name in any letter case. The style is the page's JSON value, kept as is.

#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "db/row_map.h"
#include "domain/preset.h"

namespace vorlane::store::style_preset {

struct PresetRow {
    std::string id;
    std::string name;
    std::string kind;
    std::string style;
    std::string created_at;
    std::string updated_at;
};

}  // namespace vorlane::store::style_preset

namespace vorlane::db {

template <>
struct RowMap<store::style_preset::PresetRow> {
    using T = store::style_preset::PresetRow;
    static constexpr std::string_view table = "style_preset";
    static constexpr auto columns = std::make_tuple(
        column("id", &T::id),
        column("name", &T::name),
        column("kind", &T::kind),
        column("style", &T::style),
        column("created_at", &T::created_at),
        column("updated_at", &T::updated_at));
};

}  // namespace vorlane::db

namespace vorlane::store::style_preset {

// The columns, in the order every query selects them.
inline constexpr std::string_view kColumns = db::column_list<PresetRow>;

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
