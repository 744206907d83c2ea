#pragma once
// The library items offered to the edit model: songs and b-roll (footage,
// then images, at most 50), each shown as one numbered line; the model
// answers with the numbers.

#include <string>
#include <vector>

#include "domain/asset.h"
#include "pipeline/edit/config.h"

namespace vorlane::pipeline::edit::assets {

// What the job may use, in library order.
struct AssetPools {
    std::vector<domain::Asset> songs;
    std::vector<domain::Asset> footage;
    std::vector<domain::Asset> images;
};

struct Item {
    std::string id;
    std::string text;  // "Name — description [tag, tag]"

    static Item render(const domain::Asset& asset);
    bool operator==(const Item&) const = default;
};

inline constexpr std::size_t kMaxBrollItems = 50;

struct Catalog {
    std::vector<Item> song_items;
    std::vector<Item> broll_items;

    static Catalog build(const AssetPools& pools, const EditConfig& config);
};

// "0. text", "1. text", … each with a line feed.
std::string number(const std::vector<Item>& items);

}  // namespace vorlane::pipeline::edit::assets
