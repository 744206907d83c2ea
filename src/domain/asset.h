#pragma once
// Items of the media library, imported by the user or built in.

#include "json/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::domain {

// Declared in the order "image", "song", "footage", "sfx".
enum class AssetKind : std::uint8_t { Image, Song, Footage, Sfx };

struct Asset {
    std::string id;  // a UUID, or "builtin:" and the catalogue path
    AssetKind kind = AssetKind::Image;
    std::string name;
    std::string description;
    std::vector<std::string> tags;
    std::string path;
    bool is_builtin = false;
    std::optional<std::string> source_url;
    std::optional<std::int64_t> duration_ms;
    bool muted = false;
    std::string created_at;  // empty for built-in items
    std::string updated_at;
    bool operator==(const Asset&) const = default;
};

// Inputs of the asset store (no JSON form).
struct NewAsset {
    AssetKind kind = AssetKind::Image;
    std::string name;
    std::string path;
    std::optional<std::string> source_url;
    std::optional<std::int64_t> duration_ms;
    bool muted = false;
};

struct UpdateAsset {
    std::string name;
    std::string description;
    std::vector<std::string> tags;
};

}  // namespace vorlane::domain

namespace vorlane::json {

template <>
struct Enum<domain::AssetKind> {
    static constexpr std::pair<domain::AssetKind, std::string_view> values[] = {
        {domain::AssetKind::Image, "image"},
        {domain::AssetKind::Song, "song"},
        {domain::AssetKind::Footage, "footage"},
        {domain::AssetKind::Sfx, "sfx"}};
};

template <>
struct Record<domain::Asset> {
    using S = domain::Asset;
    static constexpr std::string_view name = "Asset";
    static constexpr auto fields = std::make_tuple(
        field("id", &S::id), field("kind", &S::kind), field("name", &S::name), field("description", &S::description),
        field("tags", &S::tags), field("path", &S::path), field("is_builtin", &S::is_builtin),
        field("source_url", &S::source_url), field("duration_ms", &S::duration_ms), field("muted", &S::muted),
        field("created_at", &S::created_at), field("updated_at", &S::updated_at));
};

}  // namespace vorlane::json
