/*
 * Serves listing, editing and deleting for two kinds of library item, told apart by the prefix of
 * the id. Built-ins are resolved through the catalogue and the assets root, and their changes are
 * stored as overrides; the rest go to the asset table.
 */
#include "commands/asset.h"

#include <optional>

#include "commands/library_files.h"
#include "config/assets.h"
#include "config/library.h"
#include "store/asset.h"
#include "store/library_override.h"

namespace vorlane::commands::asset {

namespace {

// An empty result means a user item. The view points into `id`, so it must not outlive it.
std::optional<std::string_view> builtin_path(std::string_view id) {
    if (!id.starts_with(config::library::kBuiltinPrefix)) return std::nullopt;
    return id.substr(config::library::kBuiltinPrefix.size());
}

struct Builtin {
    const config::library::DefaultAsset* entry;
    fs::path root;
};

// A missing assets root and a path unknown to the catalogue give the same error, naming the full
// id.
Result<Builtin> find_builtin(std::string_view id, std::string_view path) {
    const std::optional<fs::path> root = config::assets::try_root();
    const config::library::DefaultAsset* entry = config::library::find(path);
    if (!root || entry == nullptr) return unexpected(Error::not_found("Asset not found: " + std::string(id)));
    return Builtin{entry, *root};
}

}  // namespace

Result<std::vector<domain::Asset>> list_assets_page(db::Db& db, domain::AssetKind kind, std::uint32_t offset,
                                                    std::uint32_t limit, std::string_view query,
                                                    std::span<const std::string> tags) {
    // The store takes limit before offset, the reverse of this function; both are the same type,
    // so the compiler would not notice a swap.
    return store::asset::list_merged_page(db, kind, query, tags, limit, offset);
}

Result<domain::Asset> update_asset(db::Db& db, std::string_view id, const domain::UpdateAsset& edit) {
    if (const auto path = builtin_path(id)) {
        const Builtin builtin = TRY(find_builtin(id, *path));
        // Stored first, so a failed write returns its error and no item with unsaved texts.
        TRY(store::library_override::set_edit(db, builtin.entry->path, edit.name, edit.description, edit.tags));
        domain::Asset asset = config::library::synth(*builtin.entry, builtin.root);
        asset.name = edit.name;
        asset.description = edit.description;
        asset.tags = edit.tags;
        return asset;
    }
    return store::asset::update(db, id, edit);
}

Result<void> delete_asset(const fs::path& data_dir, db::Db& db, std::string_view id) {
    if (const auto path = builtin_path(id)) {
        const Builtin builtin = TRY(find_builtin(id, *path));
        TRY(library_files::remove_inside(builtin.root, builtin.root / builtin.entry->path,
                                         "path outside assets directory"));
        return store::library_override::set_hidden(db, builtin.entry->path);
    }
    // The path comes from the row, so the row must go last: removed earlier, it would leave
    // nothing to find the file by.
    const fs::path file = TRY(store::asset::path_of(db, id));
    TRY(library_files::remove_inside(library_files::library_dir(data_dir), file, "path outside library directory"));
    return store::asset::remove(db, id);
}

}  // namespace vorlane::commands::asset
