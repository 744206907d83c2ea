#pragma once
// The built-in library catalogue: the items every installation offers
// (images, songs, sound effects, footage), compiled into the executable as
// "library-defaults.json". Their files are downloaded on demand below the
// assets root; they never get a database row. The asset store merges them
// with the user's own items and applies the user's edits and deletions.

#include <filesystem>
#include <string>
#include <vector>

#include "domain/asset.h"
#include "json/record.h"

namespace vorlane::config::library {

// One catalogue entry.
struct DefaultAsset {
    std::string name;
    std::string description;
    std::vector<std::string> tags;
    std::string path;  // below the assets root, with "/" separators
    domain::AssetKind kind = domain::AssetKind::Image;
    bool operator==(const DefaultAsset&) const = default;
};

// The prefix of a built-in item's id: "builtin:" + catalogue path.
inline constexpr std::string_view kBuiltinPrefix = "builtin:";

// The catalogue in file order, parsed once on first use and shared after.
// The embedded text always parses; if it did not, that is a defect of the
// build and the process stops.
const std::vector<DefaultAsset>& defaults();

// The entry with exactly this catalogue path, or null.
const DefaultAsset* find(std::string_view path);

// An entry as a library item: id "builtin:" + path, the entry's texts, the
// file below the assets root, muted, no link, no length, empty row times.
domain::Asset synth(const DefaultAsset& entry, const std::filesystem::path& assets_root);

}  // namespace vorlane::config::library

namespace vorlane::json {

template <>
struct Record<config::library::DefaultAsset> {
    using S = config::library::DefaultAsset;
    static constexpr std::string_view name = "DefaultAsset";
    static constexpr auto fields =
        std::make_tuple(field("kind", &S::kind), field("name", &S::name), field("description", &S::description),
                        field("tags", &S::tags), field("path", &S::path));
};

}  // namespace vorlane::json
