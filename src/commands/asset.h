#pragma once
// The library's items: one page of a kind's merged listing, and editing and
// deleting an item, whether the user imported it (a UUID row with its file
// under DATA/library) or it is built in ("builtin:" + catalogue path, its
// file under the assets root, its edits and deletion kept as overrides).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "domain/asset.h"
#include "error/error.h"

namespace vorlane::commands::asset {

namespace fs = std::filesystem;

// The user's matching rows first, then the matching visible built-ins.
Result<std::vector<domain::Asset>> list_assets_page(db::Db& db, domain::AssetKind kind, std::uint32_t offset,
                                                    std::uint32_t limit, std::string_view query,
                                                    std::span<const std::string> tags);

// A built-in: stores the edit and returns the catalogue item with the new
// texts; its file is not touched. A user item: updates its row. An unknown
// id of either kind is Error::NotFound "Asset not found: <id>".
Result<domain::Asset> update_asset(db::Db& db, std::string_view id, const domain::UpdateAsset& edit);

// A built-in: deletes its downloaded file (when there is one), then records
// the tombstone that hides it and keeps the download from fetching it
// again. A user item: deletes its file, which must lie inside DATA/library
// ("path outside library directory" otherwise, nothing touched), then its
// row. A failed file deletion stops before the database is changed.
Result<void> delete_asset(const fs::path& data_dir, db::Db& db, std::string_view id);

}  // namespace vorlane::commands::asset
