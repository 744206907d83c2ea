#pragma once
// Saved clip-job configurations (without their range) under a user-given
// name; a name is unique in any letter case.

#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "db/row_map.h"
#include "domain/preset.h"

namespace vorlane::store::config_preset {

struct PresetRow {
    std::string id;
    std::string name;
    std::string config;
    std::string created_at;
    std::string updated_at;
};

}  // namespace vorlane::store::config_preset

namespace vorlane::db {

template <>
struct RowMap<store::config_preset::PresetRow> {
    using T = store::config_preset::PresetRow;
    static constexpr std::string_view table = "config_preset";
    static constexpr auto columns = std::make_tuple(
        column("id", &T::id),
        column("name", &T::name),
        column("config", &T::config),
        column("created_at", &T::created_at),
        column("updated_at", &T::updated_at));
};

}  // namespace vorlane::db

namespace vorlane::store::config_preset {

// The columns, in the order every query selects them.
inline constexpr std::string_view kColumns = db::column_list<PresetRow>;

Result<PresetRow> read_row(const db::Row& row);
// A configuration that does not read is the JSON error.
Result<domain::ConfigPreset> build(PresetRow row);

// Most recently saved first.
Result<std::vector<domain::ConfigPreset>> list(db::Db& db);
// Saves under the trimmed name; a name that exists in any letter case is
// replaced (its id and created_at stay, its name takes the new spelling).
// A blank name fails with "error.configPreset.nameRequired".
Result<domain::ConfigPreset> save(db::Db& db, const domain::SaveConfigPreset& input);
// "Config preset not found: <id>" when there is no such row.
Result<void> remove(db::Db& db, std::string_view id);

}  // namespace vorlane::store::config_preset
