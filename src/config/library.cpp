/*
 * Turns the JSON list embedded in the executable into built-in library items. The first call of
 * defaults() parses it, find() searches that same shared vector, and synth() builds a separate
 * asset from one entry without checking that its file exists.
 */
#include "config/library.h"

#include <cstdio>
#include <cstdlib>

#include "embed/embedded.h"

namespace vorlane::resources::data {
std::span<const embed::File> embedded_files();
}

namespace vorlane::config::library {

namespace {

std::vector<DefaultAsset> parse_catalog() {
    const embed::File* file = embed::find(resources::data::embedded_files(), "library-defaults.json");
    if (!file) {
        std::fputs("embedded library-defaults.json is valid: the file is missing from the build\n", stderr);
        std::abort();
    }
    auto entries = json::read_text<std::vector<DefaultAsset>>(file->bytes);
    if (!entries) {
        std::fprintf(stderr, "embedded library-defaults.json is valid: %s\n", entries.error().message.c_str());
        std::abort();
    }
    return std::move(*entries);
}

}  // namespace

const std::vector<DefaultAsset>& defaults() {
    // A function-local static is initialised once even when threads race for it. The vector is
    // const from then on, so the pointers find() returns stay valid while the process runs.
    static const std::vector<DefaultAsset> catalog = parse_catalog();
    return catalog;
}

const DefaultAsset* find(std::string_view path) {
    for (const DefaultAsset& entry : defaults()) {
        if (entry.path == path) return &entry;
    }
    return nullptr;
}

domain::Asset synth(const DefaultAsset& entry, const std::filesystem::path& assets_root) {
    domain::Asset asset;
    // An entry with path "songs/a.mp3" gets the id "builtin:songs/a.mp3", so changing a catalogue
    // path also changes the item's id.
    asset.id = std::string(kBuiltinPrefix) + entry.path;
    asset.kind = entry.kind;
    asset.name = entry.name;
    asset.description = entry.description;
    asset.tags = entry.tags;
    // The JSON writer replaces bytes that are not UTF-8 when the item goes out.
    asset.path = (assets_root / entry.path).string();
    asset.is_builtin = true;
    asset.muted = true;
    return asset;
}

}  // namespace vorlane::config::library
