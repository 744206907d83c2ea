/*
 * Hands the document to the writer of the chosen format and returns that writer's text unchanged.
 */
#include "pipeline/transcript_export/render.h"

#include "pipeline/transcript_export/subtitles.h"

namespace vorlane::pipeline::transcript_export {

std::string render(const model::Doc& doc, domain::transcript_edit::ExportFormat format,
                   const WriterOptions& options) {
    using domain::transcript_edit::ExportFormat;
    switch (format) {
        case ExportFormat::Srt: return srt::render(doc, options);
        case ExportFormat::Vtt: return vtt::render(doc, options);
        case ExportFormat::Json: return json::render(doc, options);
        // Leaves the switch for the return below, which also serves a value matching no case, so
        // every path returns text.
        case ExportFormat::Txt: break;
    }
    return txt::render(doc, options);
}

}  // namespace vorlane::pipeline::transcript_export
