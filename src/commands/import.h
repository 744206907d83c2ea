#pragma once
// Adding one media file to the library: from a link (downloaded with
// yt-dlp) or from a local file, optionally cut to a time range first, then
// placed in DATA/library/<kind folder> under a fresh UUID name, measured
// with ffprobe and recorded as an asset row. Progress goes to the page as
// "library://import" keyed by the request id the page chose. The user's own
// file is only ever read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "db/db.h"
#include "domain/asset.h"
#include "domain/media_meta.h"
#include "domain/source.h"
#include "error/error.h"
#include "error/message.h"
#include "events/app_handle.h"

namespace vorlane::commands::asset {

namespace fs = std::filesystem;

// [start, end] in seconds of the source.
using Trim = std::pair<double, double>;

struct Prepared {
    std::optional<std::int64_t> duration_ms;
    std::string path;
    std::string name;
    std::optional<std::string> source_url;
};

// The kind's library folder below DATA/library.
std::string_view kind_folder(domain::AssetKind kind);

// The lower-cased extension when the kind accepts it; else the kind's
// refusal ("error.library.unsupportedImage" …) with "ext".
Result<std::string> check_extension(domain::AssetKind kind, const fs::path& path);

// ffprobe's report of the file, or nothing when ffprobe or its parsing fails.
std::optional<domain::MediaMeta> probe_meta(const fs::path& path);

// The video bit rate of a footage cut: 2500 kbit/s per 1080p worth of
// pixels, never below 2500; 1920×1080 assumed when the size is unknown.
std::uint32_t footage_kbps(const std::optional<domain::MediaMeta>& meta);

// Whether a link download fetches only the trimmed span: the link is longer
// than 10 minutes and the span is positive and under half its length.
bool use_section(const std::optional<Trim>& trim, double duration_secs);

// Sends one "library://import" event; the fraction is made finite and 0..1.
void emit_import(const events::AppHandle& app, std::string_view request_id, std::string_view stage,
                 std::string_view status, std::optional<Shown> error, double fraction);

// Downloads or copies, cuts, places the file in the library and measures it.
// The working folder DATA/cache/library-import/<UUID> is removed at the end
// whatever happens.
Result<Prepared> prepare_import(const fs::path& data_dir, const events::AppHandle& app, domain::AssetKind kind,
                                const domain::AssetSourceInput& source, const std::optional<Trim>& trim,
                                const std::string& request_id);

// The whole import after its arguments were read: the trim check (no event),
// prepare_import, the row, and the closing event. A row that cannot be
// written takes the new library file with it.
Result<domain::Asset> import_asset(const fs::path& data_dir, db::Db& db, const events::AppHandle& app,
                                   domain::AssetKind kind, const domain::AssetSourceInput& source,
                                   const std::optional<Trim>& trim, bool muted, const std::string& request_id);

// The trim check alone: a span that is not positive and finite is
// "error.library.rangeEmpty".
Result<void> check_trim(const std::optional<Trim>& trim);

// The part to cut of media that lasts `duration_secs` (unknown when not
// positive): it must start at or after 0 and, when the length is known,
// before the end ("error.library.rangeOutside"); its end is cut to the
// media's end. ffmpeg refuses times beyond its range, and a part after the
// end would cut an empty file.
Result<Trim> trim_within(const Trim& trim, double duration_secs);

}  // namespace vorlane::commands::asset
