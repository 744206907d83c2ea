#pragma once
// The resolved transcript document that every export format is written from:
// the stored transcript with the user's word corrections, segment speaker
// overrides and speaker names applied, plus each speaker's talk time.
//
//   const auto labels = commands::transcript::speaker_labels(video_id, transcript.segments.size());
//   model::Doc doc = model::resolve(title, transcript, labels.labels, edits, default_name);
//   std::string srt = transcript_export::render(doc, ExportFormat::Srt, writer_options);
//
// Every text of the document (words, segment texts, speaker names) is trimmed
// of Unicode white space and has each inner run of white space collapsed to
// one space, so a correction holding a line break can never split a subtitle
// cue or a paragraph.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/transcript.h"
#include "domain/transcript_edit.h"
#include "json/record.h"

namespace vorlane::pipeline::transcript_export {

// The page's "options" of an export. Absent members are on; a member given
// twice in JSON text fails with "duplicate field `<name>`"; other members are
// ignored.
struct ExportOptions {
    bool speakers = true;         // speaker names, speaker paragraphs in plain text
    bool timestamps = true;       // time stamps in plain text
    bool align_to_source = true;  // shift every time by the transcript's offset in the source

    bool operator==(const ExportOptions&) const = default;
};

// What every writer receives.
struct WriterOptions {
    std::int64_t offset_ms = 0;  // added to every time
    bool speakers = true;
    bool timestamps = true;

    bool operator==(const WriterOptions&) const = default;
};

// One optional speaker number per stored transcript segment; `any` when at
// least one is present.
struct SpeakerLabels {
    std::vector<std::optional<std::uint32_t>> labels;
    bool any = false;

    bool operator==(const SpeakerLabels&) const = default;
};

}  // namespace vorlane::pipeline::transcript_export

namespace vorlane::pipeline::transcript_export::model {

struct DocWord {
    std::string text;  // cleaned, never empty
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    float probability = 0;
    bool edited = false;  // a correction exists for the word, changed or not

    bool operator==(const DocWord&) const = default;
};

struct DocSegment {
    std::string text;
    std::vector<DocWord> words;  // empty when the stored segment has no words
    std::optional<std::uint32_t> speaker;
    std::size_t index = 0;  // position in the stored transcript (skips left-out segments)
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;  // never below start_ms

    bool operator==(const DocSegment&) const = default;
};

struct DocSpeaker {
    std::uint32_t id = 0;
    std::string name;
    std::int64_t talk_time_ms = 0;

    bool operator==(const DocSpeaker&) const = default;
};

struct Doc {
    std::string title;
    std::string language;
    std::vector<DocSegment> segments;  // segments without text are left out
    std::vector<DocSpeaker> speakers;  // in order of first occurrence

    // The name of a listed speaker; empty for a number the document does not list.
    std::string_view speaker_name(std::uint32_t id) const;

    bool operator==(const Doc&) const = default;
};

using DefaultName = std::function<std::string(std::uint32_t)>;

// Builds the document. Word corrections are keyed by the word's position over
// the whole transcript; an empty correction drops the word (the next words
// keep their positions) and a segment left without words is left out. A
// segment override of 0 clears the segment's speaker. default_name is asked
// only for speakers without a usable stored name. Never fails.
Doc resolve(std::string_view title, const domain::transcript::Transcript& transcript,
            const std::vector<std::optional<std::uint32_t>>& labels,
            const domain::transcript_edit::TranscriptEdits& edits, const DefaultName& default_name);

// a, then one space when both are non-empty and b does not begin with one of
// ] } ! , . ; ? : % ) … ' ’, then b.
std::string join_words(std::string_view a, std::string_view b);

// Line feed, vertical tab, form feed, carriage return, next line, line and
// paragraph separators: the characters that end a line of text.
bool breaks_line(char32_t code_point);

// The text trimmed of Unicode white space, with every inner run of white
// space that holds a line-breaking character replaced by one space (a line
// break in a word could split a subtitle cue). Other white space is kept as
// it is: a non-breaking space still binds a French "?" to its word.
std::string clean_text(std::string_view text);

}  // namespace vorlane::pipeline::transcript_export::model

namespace vorlane::json {

template <>
struct Record<pipeline::transcript_export::ExportOptions> {
    using S = pipeline::transcript_export::ExportOptions;
    static constexpr std::string_view name = "ExportOptions";
    static constexpr auto fields = std::make_tuple(field("speakers", &S::speakers, defaulted),
                                                   field("timestamps", &S::timestamps, defaulted),
                                                   field("align_to_source", &S::align_to_source, defaulted));
};

}  // namespace vorlane::json
