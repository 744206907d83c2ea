#pragma once
// The one entry of the transcript writers, and the two formats written
// straight from the document's segments: plain text and JSON.
//
//   std::string text = transcript_export::render(doc, ExportFormat::Txt, options);

#include <string>

#include "domain/transcript_edit.h"
#include "pipeline/transcript_export/model.h"

namespace vorlane::pipeline::transcript_export {

// The whole file content, UTF-8, single line feeds, no byte-order mark.
std::string render(const model::Doc& doc, domain::transcript_edit::ExportFormat format,
                   const WriterOptions& options);

}  // namespace vorlane::pipeline::transcript_export

namespace vorlane::pipeline::transcript_export::txt {

// "[m:ss]", or "[h:mm:ss]" for every stamp of a file whose last segment ends
// past the first hour; negative sums shown as zero.
std::string stamp(std::int64_t t, std::int64_t offset_ms, bool long_form);

// Three layouts: speaker paragraphs (speakers on and the document has one),
// one stamped line per segment (timestamps on), or paragraphs broken at
// pauses over 2 s. Empty for a document without segments; otherwise ends
// with a line feed.
std::string render(const model::Doc& doc, const WriterOptions& options);

}  // namespace vorlane::pipeline::transcript_export::txt

namespace vorlane::pipeline::transcript_export::json {

// One object with its keys in byte order, two spaces of indentation, and a
// final line feed. Times carry the offset (negative sums stay negative);
// confidences are the stored 32-bit values widened to 64 bits, in their
// shortest round-trip form ("0.8999999761581421", "1.0"), null when not
// finite.
std::string render(const model::Doc& doc, const WriterOptions& options);

}  // namespace vorlane::pipeline::transcript_export::json
