#include "clients/assets/assets.h"

#include <algorithm>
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

}  // namespace

bool is_present(const fs::path& root, const RequiredAsset& asset) {
    const fs::path file = root / asset.dest;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return false;
    const auto size = fs::file_size(file, ec);
    if (ec || size != asset.file.size) return false;
    return !under_bin(asset) || config::assets::is_verified(file, asset.file.sha256);
}

AssetsStatus status(const fs::path& root, Required required, const HiddenSet& hidden) {
    AssetsStatus out;
    for (const RequiredAsset* asset : considered(required, hidden)) {
        ++out.total_count;
        out.total_bytes += asset->file.size;
        if (is_present(root, *asset)) {
            out.present_bytes += asset->file.size;
        } else {
            ++out.pending_count;
        }
    }
    out.ready = out.pending_count == 0;
    return out;
}

Result<void> download_all(const fs::path& root, Required required, const UrlSource& urls, const HiddenSet& hidden,
                          const events::AppHandle& app, const download::StopCheck& stop,
                          const download::Options& options) {
    const std::vector<const RequiredAsset*> list = considered(required, hidden);
    std::uint64_t total = 0;
    std::uint64_t present = 0;
    for (const RequiredAsset* asset : list) {
        total += asset->file.size;
        if (is_present(root, *asset)) present += asset->file.size;
    }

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
        TRY(download::download_one(urls,
                                   {.manifest_path = asset.file.path,
                                    .dest = root / asset.dest,
                                    .size = asset.file.size,
                                    .sha256 = asset.file.sha256,
                                    .executable = under_bin(asset)},
                                   stop, progress, options));
        present += asset.file.size;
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
    return {};
}

}  // namespace vorlane::clients::assets
