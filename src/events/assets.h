#pragma once
// The "assets://progress" event: progress of the on-demand asset download.

#include <cstdint>
#include <optional>
#include <string>

#include "error/message.h"
#include "events/app_handle.h"
#include "events/emit.h"
#include "json/record.h"

namespace vorlane::events::assets {

struct AssetsProgress {
    static constexpr std::string_view kEvent = "assets://progress";

    std::string status;
    std::string current_file;
    std::uint64_t file_index = 0;
    std::uint64_t total_files = 0;
    std::uint64_t downloaded_bytes = 0;
    std::uint64_t total_bytes = 0;
    double fraction = 0.0;
    std::optional<Shown> error;
    // A failure the user mends by providing files (see
    // clients::assets::needs_placed_files): the page offers to look again
    // rather than to resume a download that cannot fetch them.
    bool place_files = false;
};

inline constexpr std::string_view kEvent = AssetsProgress::kEvent;

}  // namespace vorlane::events::assets

namespace vorlane::json {

template <>
struct Record<events::assets::AssetsProgress> {
    using T = events::assets::AssetsProgress;
    static constexpr std::string_view name = "AssetsProgress";
    static constexpr auto fields = std::make_tuple(
        field("status", &T::status),
        field("current_file", &T::current_file),
        field("file_index", &T::file_index),
        field("total_files", &T::total_files),
        field("downloaded_bytes", &T::downloaded_bytes),
        field("total_bytes", &T::total_bytes),
        field("fraction", &T::fraction),
        field("error", &T::error),
        field("place_files", &T::place_files));
};

}  // namespace vorlane::json

namespace vorlane::events::assets {

// Sends the payload to every listener of the page; a failure to send is
// dropped and the caller goes on.
inline void emit_assets_progress(const AppHandle& app, const AssetsProgress& payload) noexcept { emit(app, payload); }

}  // namespace vorlane::events::assets
