#pragma once
// The "update://progress" event: progress of the update download and installation.

#include <cstdint>
#include <optional>
#include <string>

#include "error/message.h"
#include "events/app_handle.h"
#include "events/emit.h"
#include "json/record.h"

namespace vorlane::events::update {

struct UpdateProgress {
    static constexpr std::string_view kEvent = "update://progress";

    std::string status;
    std::uint64_t downloaded_bytes = 0;
    std::optional<std::uint64_t> total_bytes;  // null when the size is not known
    std::optional<Shown> error;
};

inline constexpr std::string_view kEvent = UpdateProgress::kEvent;

}  // namespace vorlane::events::update

namespace vorlane::json {

template <>
struct Record<events::update::UpdateProgress> {
    using T = events::update::UpdateProgress;
    static constexpr std::string_view name = "UpdateProgress";
    static constexpr auto fields = std::make_tuple(
        field("status", &T::status),
        field("downloaded_bytes", &T::downloaded_bytes),
        field("total_bytes", &T::total_bytes),
        field("error", &T::error));
};

}  // namespace vorlane::json

namespace vorlane::events::update {

// Sends the payload to every listener of the page; a failure to send is
// dropped and the caller goes on.
inline void emit_update_progress(const AppHandle& app, const UpdateProgress& payload) noexcept { emit(app, payload); }

}  // namespace vorlane::events::update
