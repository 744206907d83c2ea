#pragma once
// The "export://progress" event: progress of the clip export. (The namespace
// is export_ because export is a keyword.)

#include <cstdint>
#include <optional>
#include <string>

#include "error/message.h"
#include "events/app_handle.h"
#include "events/emit.h"
#include "json/record.h"

namespace vorlane::events::export_ {

struct ExportProgress {
    static constexpr std::string_view kEvent = "export://progress";

    std::string clip_id;
    std::string stage;
    double fraction = 0.0;
    std::string status;
    std::optional<Shown> error;
    std::optional<std::string> quality;  // null when the export names none
};

inline constexpr std::string_view kEvent = ExportProgress::kEvent;

}  // namespace vorlane::events::export_

namespace vorlane::json {

template <>
struct Record<events::export_::ExportProgress> {
    using T = events::export_::ExportProgress;
    static constexpr std::string_view name = "ExportProgress";
    static constexpr auto fields = std::make_tuple(
        field("clip_id", &T::clip_id),
        field("stage", &T::stage),
        field("fraction", &T::fraction),
        field("status", &T::status),
        field("error", &T::error),
        field("quality", &T::quality));
};

}  // namespace vorlane::json

namespace vorlane::events::export_ {

// Sends the payload to every listener of the page; a failure to send is
// dropped and the caller goes on.
inline void emit_export_progress(const AppHandle& app, const ExportProgress& payload) noexcept { emit(app, payload); }

}  // namespace vorlane::events::export_
