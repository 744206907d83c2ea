#pragma once
// The media library: the user's imported items (rows of the asset table)
// merged with the visible built-in items of the catalogue. Every listing
// gives the user's items first (newest first), then the built-ins in
// catalogue order. A built-in is visible when the assets root is set, its
// file is there and the user has not deleted it; the user's edits of it are
// applied.
//
// Ids: a user item has a UUID, a built-in "builtin:" + its catalogue path.
// update, remove and path_of work on user rows only; resolve_path and
// resolve_media resolve both.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "db/row_map.h"
#include "domain/asset.h"
#include "store/library_override.h"

namespace vorlane::store::asset {

// A row as read, before its kind and tags are converted.
struct RawAsset {
    std::string id;
    std::string kind;
    std::string name;
    std::string description;
    std::string tags;
    std::string path;
    bool is_builtin = false;
    std::optional<std::string> source_url;
    std::optional<std::int64_t> duration_ms;
    bool muted = true;
    std::string created_at;
    std::string updated_at;
};

}  // namespace vorlane::store::asset

namespace vorlane::db {

template <>
struct RowMap<store::asset::RawAsset> {
    using T = store::asset::RawAsset;
    static constexpr std::string_view table = "asset";
    static constexpr auto columns = std::make_tuple(
        column("id", &T::id),
        column("kind", &T::kind),
        column("name", &T::name),
        column("description", &T::description),
        column("tags", &T::tags),
        column("path", &T::path),
        column("is_builtin", &T::is_builtin),
        column("source_url", &T::source_url),
        column("duration_ms", &T::duration_ms),
        column("muted", &T::muted),
        column("created_at", &T::created_at),
        column("updated_at", &T::updated_at));
};

}  // namespace vorlane::db

namespace vorlane::store::asset {

// The asset columns, in the order every whole-row query selects them.
inline constexpr std::string_view kColumns = db::column_list<RawAsset>;

Result<RawAsset> row_to_asset(const db::Row& row);
// A kind outside the four is the internal error "unknown asset kind: <text>";
// tags that do not read are the JSON error.
Result<domain::Asset> build_asset(RawAsset raw);
// The override's present members replace the item's name, description, tags.
domain::Asset apply_override(domain::Asset asset, const library_override::Override& o);

// The WHERE text of a filtered listing with its values, in order: the kind;
// the query (trimmed, when not blank) against name, description and the
// tags text; each tag as a whole element of the stored tags array.
struct Filter {
    std::string where;
    std::vector<std::string> params;
};
Filter build_filter(domain::AssetKind kind, std::string_view query, std::span<const std::string> tags);

// A new user item for an imported file.
Result<domain::Asset> create(db::Db& db, const domain::NewAsset& input);
// Replaces name, description and tags of a user item; "Asset not found: <id>"
// when there is no such row.
Result<domain::Asset> update(db::Db& db, std::string_view id, const domain::UpdateAsset& input);
// Removes a user item's row (its file is the caller's); "Asset not found".
Result<void> remove(db::Db& db, std::string_view id);
// The stored file of a user item; "Asset not found" when the lookup fails.
Result<std::string> path_of(db::Db& db, std::string_view id);

// The file of any item. A built-in resolves while the assets root is set
// and the catalogue knows its path, whether or not it is hidden, edited or
// downloaded.
Result<std::string> resolve_path(db::Db& db, std::string_view asset_id);
struct Media {
    std::string path;
    domain::AssetKind kind = domain::AssetKind::Image;
    bool operator==(const Media&) const = default;
};
Result<Media> resolve_media(db::Db& db, std::string_view asset_id);

// The whole library of one kind.
Result<std::vector<domain::Asset>> list_merged(db::Db& db, domain::AssetKind kind);
// One page (offset, at most limit items) of the filtered library of a kind.
Result<std::vector<domain::Asset>> list_merged_page(db::Db& db, domain::AssetKind kind, std::string_view query,
                                                    std::span<const std::string> tags, std::uint32_t limit,
                                                    std::uint32_t offset);
// The visible built-ins of a kind matching the query (any letter case) and
// carrying every tag (exactly).
Result<std::vector<domain::Asset>> filtered_builtins(db::Db& db, domain::AssetKind kind, std::string_view query,
                                                     std::span<const std::string> tags);
// The tags of a kind's items, most used first, equal counts in byte order.
Result<std::vector<std::string>> tag_facet(db::Db& db, domain::AssetKind kind);

}  // namespace vorlane::store::asset
