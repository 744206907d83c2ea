#pragma once
// The "editor-analysis://progress" event: progress of the editor analysis of a video.

#include <cstdint>
#include <optional>
#include <string>

#include "error/message.h"
#include "events/app_handle.h"
#include "events/emit.h"
#include "json/record.h"

namespace vorlane::events::editor {

struct EditorAnalysisProgress {
    static constexpr std::string_view kEvent = "editor-analysis://progress";

    std::string video_id;
    std::string stage;
    double fraction = 0.0;
    std::string status;
    std::optional<Shown> error;
};

inline constexpr std::string_view kEvent = EditorAnalysisProgress::kEvent;

}  // namespace vorlane::events::editor

namespace vorlane::json {

template <>
struct Record<events::editor::EditorAnalysisProgress> {
    using T = events::editor::EditorAnalysisProgress;
    static constexpr std::string_view name = "EditorAnalysisProgress";
    static constexpr auto fields = std::make_tuple(
        field("video_id", &T::video_id),
        field("stage", &T::stage),
        field("fraction", &T::fraction),
        field("status", &T::status),
        field("error", &T::error));
};

}  // namespace vorlane::json

namespace vorlane::events::editor {

// Sends the payload to every listener of the page; a failure to send is
// dropped and the caller goes on.
inline void emit_editor_analysis_progress(const AppHandle& app, const EditorAnalysisProgress& payload) noexcept { emit(app, payload); }

}  // namespace vorlane::events::editor
