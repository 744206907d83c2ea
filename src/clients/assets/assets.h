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
#include <vector>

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

// A file the application works without: the caption fonts (captions are
// then drawn in a substitute font) and the built-in library media (the
// library then holds what the user imports). Every other file (models,
// tools) is needed before videos can be worked on.
bool optional_asset(const config::assets::RequiredAsset& asset);

// A file of the manifest that is not in place, as the set-up step lists it.
struct MissingFile {
    std::string file;     // its place below the assets root: "models/w600k_mbf.onnx"
    std::string path;     // the full path it goes to
    bool needed = false;  // not an optional_asset
    // A file the user put there that no check has taken yet: the next
    // download run takes it.
    bool placed = false;
    bool operator==(const MissingFile&) const = default;
};

struct AssetsStatus {
    bool ready = false;
    std::uint64_t total_bytes = 0;
    std::uint64_t present_bytes = 0;
    std::uint64_t pending_count = 0;
    std::uint64_t total_count = 0;
    std::vector<MissingFile> missing;  // the pending files, in manifest order
    // The assets root and where a download takes files from
    // (urls.h source_name); set by the command, empty from status().
    std::string root;
    std::string source;
    bool operator==(const AssetsStatus&) const = default;
};

// The start of a single file's error when its source is a placeholder host
// that never resolves: this build names no asset host.
inline constexpr std::string_view kNoAssetHost = "no asset host: this build names none";

// A run that leaves needed files the source cannot give (no asset host, a
// file:// folder that lacks them, a network host for files this build pins
// no digest for) ends with one error that counts them:
//   "REASON; needed files to place: N; assets tree at ROOT"
// where REASON is kNoAssetHost, kNotInFolderOf followed by the folder, or
// kNoDigestFromHost. Optional files the source cannot give end nothing.
inline constexpr std::string_view kToPlace = "; needed files to place: ";
inline constexpr std::string_view kTreeAt = "; assets tree at ";
inline constexpr std::string_view kNotInFolderOf = "not in the asset folder ";
inline constexpr std::string_view kNoDigestFromHost = "no digest is pinned for a download from a network host";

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
// placeholder host is asked nothing. Files the source cannot give (see
// kToPlace) do not end the run: it goes on with the others and ends with
// the count of the needed ones among them, or succeeds when only optional
// ones are left. Any other failure ends the run; files finished before it
// stay.
Result<void> download_all(const fs::path& root, Required required, const UrlSource& urls, const HiddenSet& hidden,
                          const events::AppHandle& app, const download::StopCheck& stop,
                          const download::Options& options = {});

}  // namespace vorlane::clients::assets

namespace vorlane::json {

template <>
struct Record<clients::assets::MissingFile> {
    using S = clients::assets::MissingFile;
    static constexpr std::string_view name = "MissingFile";
    static constexpr auto fields = std::make_tuple(field("file", &S::file), field("path", &S::path),
                                                   field("needed", &S::needed), field("placed", &S::placed));
};

template <>
struct Record<clients::assets::AssetsStatus> {
    using S = clients::assets::AssetsStatus;
    static constexpr std::string_view name = "AssetsStatus";
    static constexpr auto fields =
        std::make_tuple(field("ready", &S::ready), field("total_bytes", &S::total_bytes),
                        field("present_bytes", &S::present_bytes), field("pending_count", &S::pending_count),
                        field("total_count", &S::total_count),
                        field("missing", &S::missing), field("root", &S::root), field("source", &S::source));
};

}  // namespace vorlane::json
