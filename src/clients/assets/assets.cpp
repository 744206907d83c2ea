#include "clients/assets/assets.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "events/assets.h"

namespace vorlane::clients::assets {

namespace {

using config::assets::RequiredAsset;

std::vector<const RequiredAsset*> considered(Required required, const HiddenSet& hidden) {
    std::vector<const RequiredAsset*> out;
    for (const RequiredAsset& asset : required)
        if (!hidden.contains(asset.dest.generic_string())) out.push_back(&asset);
    return out;
}

bool under_bin(const RequiredAsset& asset) {
    return !asset.dest.empty() && *asset.dest.begin() == "bin";
}

// The record of unpinned files, or an empty one when it cannot be read: a
// status then counts them as pending, and the download reports the record.
config::assets::InstallRecord record_or_empty(const fs::path& root) {
    auto record = config::assets::read_install_record(root);
    return record ? std::move(*record) : config::assets::InstallRecord{};
}

// The size a file counts for: the manifest's, or for an unpinned one the
// recorded size (nothing is known before its first install).
std::uint64_t size_of(const RequiredAsset& asset, const config::assets::InstallRecord& record) {
    if (config::assets::pinned(asset.file)) return asset.file.size;
    const auto entry = record.find(asset.dest.generic_string());
    return entry == record.end() ? 0 : entry->second.size;
}

// A non-empty regular file at the destination: put there by the user when
// no install record names it.
bool placed_file(const fs::path& file) {
    std::error_code ec;
    return fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 0 && !ec;
}

// The refusal of an unpinned file that is no longer the one recorded at its
// first install (error.assets.changed reads the name and the record back).
Error changed_file(const fs::path& root, const fs::path& dest, const std::string& why) {
    return Error::asset_integrity(text::lossy(dest.filename().native()) + " changed since it was first installed (" +
                                  why + "); put the original back, or remove its entry from " +
                                  config::assets::install_record_path(root).string() + " to accept the new file");
}

struct Fetch {
    const fs::path& root;
    const UrlSource& urls;
    const download::StopCheck& stop;
    const download::Options& options;
};

// The single file's error of a placeholder host (needs_placed_files).
Error no_asset_host(const fs::path& dest) {
    return Error::asset_download(std::string(kNoAssetHost) + ": " + text::lossy(dest.generic_string()));
}

// The one error of a run that left `needed` needed files the source named by
// `url` (the address of one of them, `manifest_path` on the source) cannot
// give; see kToPlace.
Error files_to_place(const fs::path& root, std::string_view url, std::string_view manifest_path, std::uint64_t needed) {
    std::string reason;
    if (const auto local = file_url_path(url)) {
        std::string_view folder = *local;
        if (folder.ends_with(manifest_path)) folder.remove_suffix(manifest_path.size());
        while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
        reason = std::string(kNotInFolderOf) + std::string(folder);
    } else {
        reason = placeholder_host(url) ? std::string(kNoAssetHost) : std::string(kNoDigestFromHost);
    }
    return Error::asset_download(reason + std::string(kToPlace) + std::to_string(needed) + std::string(kTreeAt) +
                                 root.string());
}

// Brings one unpinned file into place: one the user placed in the tree is
// taken as it is and recorded at its first sight; a recorded one that
// changed is replaced from a file:// folder by a copy with the recorded
// digest, or refused; a missing one is copied whole from a file:// folder
// and recorded.
Result<void> install_unpinned(const Fetch& fetch, const RequiredAsset& asset, const download::ProgressContext& progress) {
    namespace ca = config::assets;
    const ca::InstallRecord record = TRY(ca::read_install_record(fetch.root));
    const auto entry = record.find(asset.dest.generic_string());
    const fs::path file = fetch.root / asset.dest;

    std::optional<std::string> changed;  // the digest of a recorded file that changed
    if (placed_file(file)) {
        const std::string digest = TRY(download::sha256_file(file));
        if (entry == record.end() || entry->second.sha256 == digest) return ca::record_install(fetch.root, asset.dest, digest);
        changed = digest;
    }
    const auto refused = [&](const std::string& why) { return changed_file(fetch.root, asset.dest, why); };
    const std::string url = TRY(fetch.urls.url_for(asset.file.path));
    const bool local = file_url_path(url).has_value();
    if (changed && !local) return unexpected(refused("sha256 " + *changed + " != recorded " + entry->second.sha256));
    if (!local && placeholder_host(url)) return unexpected(no_asset_host(asset.dest));

    download::Target target{.manifest_path = asset.file.path,
                            .dest = file,
                            .size = entry == record.end() ? 0 : entry->second.size,
                            .sha256 = entry == record.end() ? std::string() : entry->second.sha256,
                            .executable = under_bin(asset),
                            .unpinned = true};
    auto digest = download::install_unpinned(fetch.urls, target, fetch.stop, progress, fetch.options);
    if (!digest) {
        // A recorded file is only ever replaced by a copy with its recorded
        // digest; without one the user's changed file stays, refused.
        if (fetch.stop && fetch.stop()) return unexpected(std::move(digest).error());
        if (changed) return unexpected(refused("sha256 " + *changed + " != recorded " + entry->second.sha256 +
                                               ", and the asset folder has no copy with the recorded digest"));
        if (entry != record.end() && digest.error().is(Error::Kind::AssetIntegrity))
            return unexpected(refused(digest.error().text()));
        return unexpected(std::move(digest).error());
    }
    return ca::record_install(fetch.root, asset.dest, *digest);
}

}  // namespace

bool needs_placed_files(const Error& error) {
    if (!error.is(Error::Kind::AssetDownload)) return false;
    const std::string& text = error.text();
    return text.starts_with(kNoAssetHost) || text.find(kToPlace) != std::string::npos ||
           text.find(download::kNotInFolder) != std::string::npos || text.find(download::kUnpinned) != std::string::npos;
}

bool optional_asset(const RequiredAsset& asset) {
    if (asset.dest.empty()) return false;
    const fs::path folder = *asset.dest.begin();
    return folder == "fonts" || folder == "images" || folder == "songs" || folder == "sfx" || folder == "footage";
}

bool is_present(const fs::path& root, const RequiredAsset& asset) { return config::assets::is_intact(root, asset); }

Result<void> check_model(const fs::path& file) {
    const auto root = config::assets::try_root();
    if (!root || file.parent_path() != *root / "models") return {};
    const fs::path dest = fs::path("models") / file.filename();
    const auto& required = config::assets::required_assets();
    const auto asset = std::find_if(required.begin(), required.end(), [&](const RequiredAsset& a) { return a.dest == dest; });
    if (asset == required.end() || config::assets::pinned(asset->file)) return {};
    std::error_code ec;
    if (!fs::exists(file, ec)) return {};  // its user says it is missing
    const config::assets::InstallRecord record = TRY(config::assets::read_install_record(*root));
    const auto entry = record.find(dest.generic_string());
    if (entry == record.end() || config::assets::matches_entry(*root, dest, entry->second)) return {};
    const std::uint64_t size = fs::file_size(file, ec);
    if (ec) return unexpected(Error::io(ec, file.string()));
    if (size != entry->second.size)
        return unexpected(changed_file(*root, dest, std::to_string(size) + " bytes != recorded " +
                                                        std::to_string(entry->second.size)));
    // Same size, another time or inode (copied back, touched, moved): the
    // content decides, and a file with the recorded digest is recorded again.
    const std::string digest = TRY(download::sha256_file(file));
    if (digest != entry->second.sha256)
        return unexpected(changed_file(*root, dest, "sha256 " + digest + " != recorded " + entry->second.sha256));
    return config::assets::record_install(*root, dest, digest);
}

AssetsStatus status(const fs::path& root, Required required, const HiddenSet& hidden) {
    const config::assets::InstallRecord record = record_or_empty(root);
    AssetsStatus out;
    for (const RequiredAsset* asset : considered(required, hidden)) {
        ++out.total_count;
        const std::uint64_t size = size_of(*asset, record);
        out.total_bytes += size;
        if (config::assets::is_intact(root, *asset, record)) {
            out.present_bytes += size;
            continue;
        }
        ++out.pending_count;
        const fs::path file = root / asset->dest;
        const bool placed = !config::assets::pinned(asset->file) && placed_file(file) &&
                            !record.contains(asset->dest.generic_string());
        out.missing.push_back(MissingFile{.file = text::lossy(asset->dest.generic_string()),
                                          .path = text::lossy(file.native()),
                                          .needed = !optional_asset(*asset),
                                          .placed = placed});
    }
    out.ready = out.pending_count == 0;
    return out;
}

Result<void> download_all(const fs::path& root, Required required, const UrlSource& urls, const HiddenSet& hidden,
                          const events::AppHandle& app, const download::StopCheck& stop,
                          const download::Options& options) {
    const std::vector<const RequiredAsset*> list = considered(required, hidden);
    const config::assets::InstallRecord record = record_or_empty(root);
    std::uint64_t total = 0;
    std::uint64_t present = 0;
    for (const RequiredAsset* asset : list) {
        const std::uint64_t size = size_of(*asset, record);
        total += size;
        if (config::assets::is_intact(root, *asset, record)) present += size;
    }

    // Unpinned files the user placed in the tree are taken first, all of
    // them, whatever a later fetch does.
    for (const RequiredAsset* asset : list) {
        if (stop && stop()) return unexpected(Error::asset_download("cancelled"));
        if (config::assets::pinned(asset->file) || config::assets::is_intact(root, *asset, record)) continue;
        if (!placed_file(root / asset->dest)) continue;
        const std::string digest = TRY(download::sha256_file(root / asset->dest));
        const auto entry = record.find(asset->dest.generic_string());
        if (entry != record.end() && entry->second.sha256 != digest) continue;  // changed: the fetch decides
        TRY(config::assets::record_install(root, asset->dest, digest));
        std::error_code ec;
        const std::uint64_t size = fs::file_size(root / asset->dest, ec);
        total = total - size_of(*asset, record) + size;
        present += size;
    }

    // A file the source cannot give does not hold up the others: the run
    // goes on and ends counting the needed ones among them.
    const RequiredAsset* first_to_place = nullptr;
    std::uint64_t needed_to_place = 0;
    const Fetch fetch{root, urls, stop, options};
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (stop && stop()) return unexpected(Error::asset_download("cancelled"));
        const RequiredAsset& asset = *list[i];
        if (is_present(root, asset)) continue;
        const std::string local = text::lossy(asset.dest.generic_string());
        const download::ProgressContext progress{.app = app,
                                                 .current_file = local,
                                                 .file_index = i,
                                                 .total_files = list.size(),
                                                 .bytes_before = present,
                                                 .total_bytes = total};
        const bool pinned = config::assets::pinned(asset.file);
        Result<void> done;
        if (pinned) {
            const std::string url = TRY(urls.url_for(asset.file.path));
            if (placeholder_host(url)) {
                done = unexpected(no_asset_host(asset.dest));
            } else {
                done = download::download_one(urls,
                                              {.manifest_path = asset.file.path,
                                               .dest = root / asset.dest,
                                               .size = asset.file.size,
                                               .sha256 = asset.file.sha256,
                                               .executable = under_bin(asset)},
                                              stop, progress, options);
            }
        } else {
            done = install_unpinned(fetch, asset, progress);
        }
        if (!done && needs_placed_files(done.error()) && !(stop && stop())) {
            if (!optional_asset(asset)) {
                if (!first_to_place) first_to_place = &asset;
                ++needed_to_place;
            }
            continue;
        }
        TRY(std::move(done));
        std::uint64_t size = asset.file.size;
        if (!pinned) {
            std::error_code ec;
            size = fs::file_size(root / asset.dest, ec);
            if (ec) size = 0;
            total = total - size_of(asset, record) + size;  // its size is known only now
        }
        present += size;
        const double fraction =
            total == 0 ? 1.0 : std::min(1.0, static_cast<double>(present) / static_cast<double>(total));
        events::assets::emit_assets_progress(app, {.status = "running",
                                                   .current_file = local,
                                                   .file_index = i,
                                                   .total_files = list.size(),
                                                   .downloaded_bytes = present,
                                                   .total_bytes = total,
                                                   .fraction = fraction,
                                                   .error = std::nullopt});
    }
    if (first_to_place) {
        const std::string url = TRY(urls.url_for(first_to_place->file.path));
        return unexpected(files_to_place(root, url, first_to_place->file.path, needed_to_place));
    }
    return {};
}

}  // namespace vorlane::clients::assets
