#pragma once
// The two subtitle writers: SubRip (SRT) and WebVTT text of a resolved
// transcript document, built from its cues. Line breaks are single line
// feeds; no byte-order mark. The "timestamps" option does not apply.

#include <cstdint>
#include <string>

#include "pipeline/transcript_export/model.h"

namespace vorlane::pipeline::transcript_export {

// "HH:MM:SS<sep>mmm" of t + offset, negative sums written as zero; hours take
// more than two digits when needed.
std::string subtitle_stamp(std::int64_t t, std::int64_t offset_ms, char separator);

}  // namespace vorlane::pipeline::transcript_export

namespace vorlane::pipeline::transcript_export::srt {

// Numbered cues from 1, each block ending with an empty line. With speakers
// on (and at least one speaker in the document) the first cue of each
// speaker's run starts with "<name>: ". Nothing for a document without cues.
std::string render(const model::Doc& doc, const WriterOptions& options);

}  // namespace vorlane::pipeline::transcript_export::srt

namespace vorlane::pipeline::transcript_export::vtt {

// "WEBVTT" and an empty line, then one block per cue; with speakers on every
// cue of a speaker carries a voice tag "<v name>". Cue text has & < >
// escaped as entities.
std::string render(const model::Doc& doc, const WriterOptions& options);

}  // namespace vorlane::pipeline::transcript_export::vtt
