#pragma once
// The figures of a transcript kept in its index row: language, a preview of
// at most 280 characters, duration, segment and word counts. The job
// pipeline writes them after the transcription stage.

#include "domain/transcript.h"
#include "store/transcript.h"

namespace vorlane::pipeline::transcript_export {

inline constexpr std::size_t kPreviewChars = 280;

// word_count counts the words of each segment, or the white-space separated
// tokens of its text when it has none; duration_ms is the largest segment
// end (0 without segments). The preview joins the trimmed, non-empty segment
// texts with spaces; a longer text is cut to 279 characters, trailing white
// space removed, and "…" appended.
store::transcript::Figures summary(const domain::transcript::Transcript& transcript);

}  // namespace vorlane::pipeline::transcript_export
