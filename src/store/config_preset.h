#pragma once
// Saved clip-job configurations (without their range) under a user-given
// name; a name is unique in any letter case.

#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "domain/preset.h"

namespace vorlane::store::config_preset {

inline constexpr std::string_view kColumns = "id, name, config, created_at, updated_at";

struct PresetRow {
    std::string id;
    std::string name;
    std::string config;
    std::string created_at;
    std::string updated_at;
};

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
