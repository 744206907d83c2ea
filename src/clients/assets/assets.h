#pragma once
// The on-demand assets as a whole: what the manifest requires of this
// machine less the built-ins the user deleted, how much of it is on disk,
// and fetching what is missing, file by file, in manifest order.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "clients/assets/download.h"
#include "clients/assets/urls.h"
#include "config/assets.h"
#include "error/error.h"
#include "events/app_handle.h"
#include "json/record.h"

namespace vorlane::clients::assets {

namespace fs = std::filesystem;

// Catalogue paths of deleted built-ins ("images/autumn-01.jpg").
using HiddenSet = std::unordered_set<std::string>;

// The files this machine needs (config::assets::required_assets()).
using Required = std::span<const config::assets::RequiredAsset>;

struct AssetsStatus {
    bool ready = false;
    std::uint64_t total_bytes = 0;
    std::uint64_t present_bytes = 0;
    std::uint64_t pending_count = 0;
    std::uint64_t total_count = 0;
    bool operator==(const AssetsStatus&) const = default;
};

// The start of the download's error when its source is a placeholder host
// that never resolves: this build names no asset host.
inline constexpr std::string_view kNoAssetHost = "no asset host: this build names none";

// How far the files are in place when the download meets no asset host:
// `present` of `total` files, and the first one missing (its destination
// below the assets tree).
struct InPlace {
    std::uint64_t present = 0;
    std::uint64_t total = 0;
    fs::path first_missing;
};

// The start of the part of that error that says how far the files are:
// "; in place: N of M, first missing: DEST".
inline constexpr std::string_view kInPlace = "; in place: ";
inline constexpr std::string_view kFirstMissing = ", first missing: ";

// That error, naming the variable and the assets tree where files may be
// put instead, then how far the files are.
Error no_asset_host(const fs::path& root, const InPlace& in_place);

// Whether a failed download asks the user to provide files (no asset host,
// a file the asset folder lacks, an unpinned file from a network host):
// asking the same source again cannot fetch them, only a look at the files
// the user placed can.
bool needs_placed_files(const Error& error);

// A file is present when it is intact (config::assets::is_intact): a
// pinned file is a regular file of exactly the manifest's size, a tool of
// "bin" must also carry a matching verified marker, so a tool is never taken
// on its size alone; an unpinned file matches the size and modification
// time recorded when it was first installed.
bool is_present(const fs::path& root, const config::assets::RequiredAsset& asset);

AssetsStatus status(const fs::path& root, Required required, const HiddenSet& hidden);

// Whether a model file of the assets tree (root/models/NAME, as
// config::assets::model gives it) may be used, asked right before it is
// loaded. An unpinned file of the manifest that the install record names is
// refused once it is no longer the recorded file (Error::AssetIntegrity
// naming it and the record, as the download refuses it). The check is the
// record's size, modification time and inode; only when those changed but
// not the size is the file hashed, and a file with the recorded digest is
// recorded again. Any other path, a file the manifest does not list or the
// record does not name yet, and a missing file (whose user reports it) pass.
Result<void> check_model(const fs::path& file);

// Fetches every missing file; one "running" event after each file and
// throttled ones during it. An unpinned file is taken only from the assets
// tree itself (a file the user placed there, recorded at first sight) or
// from a file:// source, and recorded; a recorded one that changed is
// restored from a file:// source with the recorded digest, or refused. A
// placeholder host is reported as such before anything is asked of it. The first failure ends the run; files finished
// before it stay.
Result<void> download_all(const fs::path& root, Required required, const UrlSource& urls, const HiddenSet& hidden,
                          const events::AppHandle& app, const download::StopCheck& stop,
                          const download::Options& options = {});

}  // namespace vorlane::clients::assets

namespace vorlane::json {

template <>
struct Record<clients::assets::AssetsStatus> {
    using S = clients::assets::AssetsStatus;
    static constexpr std::string_view name = "AssetsStatus";
    static constexpr auto fields =
        std::make_tuple(field("ready", &S::ready), field("total_bytes", &S::total_bytes),
                        field("present_bytes", &S::present_bytes), field("pending_count", &S::pending_count),
                        field("total_count", &S::total_count));
};

}  // namespace vorlane::json
