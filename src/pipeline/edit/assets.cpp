/*
 * Turns the job's asset pools into the short text lines offered to the model. Catalog::build
 * renders each offered asset through Item::render, and number prefixes each line with its
 * position. That position is the index an answer is later looked up by, so a list must keep its
 * order between prompt and parsing.
 */
#include "pipeline/edit/assets.h"

#include "base/text.h"

namespace vorlane::pipeline::edit {

bool music_is_auto(const EditConfig& config) { return text::ascii_lower(config.music) == "auto"; }

}  // namespace vorlane::pipeline::edit

namespace vorlane::pipeline::edit::assets {

// A blank description or an empty tag list leaves no separator behind, so a bare asset shows just
// its name.
Item Item::render(const domain::Asset& asset) {
    Item item{asset.id, asset.name};
    const std::string_view description = text::trim(asset.description);
    if (!description.empty()) {
        item.text += " \u2014 ";
        item.text += description;
    }
    if (!asset.tags.empty()) {
        item.text += " [";
        for (std::size_t i = 0; i < asset.tags.size(); ++i) {
            if (i > 0) item.text += ", ";
            item.text += asset.tags[i];
        }
        item.text += "]";
    }
    return item;
}

Catalog Catalog::build(const AssetPools& pools, const EditConfig& config) {
    Catalog catalog;
    if (music_is_auto(config))
        for (const auto& song : pools.songs) catalog.song_items.push_back(Item::render(song));
    if (config.broll) {
        for (const auto* list : {&pools.footage, &pools.images})
            for (const auto& asset : *list) {
                // Footage comes first and images fill what is left: 45 footage items leave room
                // for 5 images.
                if (catalog.broll_items.size() == kMaxBrollItems) return catalog;
                catalog.broll_items.push_back(Item::render(asset));
            }
    }
    return catalog;
}

std::string number(const std::vector<Item>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += std::to_string(i) + ". " + items[i].text + "\n";
    return out;
}

}  // namespace vorlane::pipeline::edit::assets
