/*
 * Passes editor analysis progress to the page's sink, if one exists.
 */
#include "events/editor.h"

namespace vorlane::events::editor {

void emit_editor_analysis_progress(const AppHandle& app, const EditorAnalysisProgress& payload) noexcept {
    send_record(app, kEvent, payload);
}

}  // namespace vorlane::events::editor
