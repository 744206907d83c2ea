/*
 * Builds one document from a stored transcript and the user's edits. resolve walks the stored
 * segments once, cleaning each text with clean_text and gluing words with join_words, then walks
 * the kept segments to list speakers and add up talk time. The second pass sees only what the
 * first kept, so a speaker heard only in segments without text is not listed. Segment and word
 * numbers refer to the stored transcript throughout, because the edits are keyed by them.
 */
#include "pipeline/transcript_export/model.h"

#include <limits>

#include "base/saturate.h"
#include "base/text.h"

namespace vorlane::pipeline::transcript_export::model {

namespace {

// The characters after which no space is put when they begin the next piece.
constexpr std::u32string_view kNoSpaceBefore = U"]}!,.;?:%)\u2026'\u2019";

}  // namespace

// The view points into this document's speaker list, so it must not outlive the list or a change
// to it.
std::string_view Doc::speaker_name(std::uint32_t id) const {
    for (const DocSpeaker& speaker : speakers)
        if (speaker.id == id) return speaker.name;
    return {};
}

bool breaks_line(char32_t c) {
    return (c >= U'\n' && c <= U'\r') || c == U'\u0085' || c == U'\u2028' || c == U'\u2029';
}

std::string clean_text(std::string_view text) {
    const std::string_view trimmed = vorlane::text::trim(text);
    std::string out;
    out.reserve(trimmed.size());
    for (std::size_t at = 0; at < trimmed.size();) {
        const vorlane::text::Decoded d = vorlane::text::decode_at(trimmed, at);
        // Bytes that do not decode are copied through as they stand and do not count as white
        // space.
        if (!d.valid || !vorlane::text::is_white_space(d.code_point)) {
            out.append(trimmed.substr(at, d.length));
            at += d.length;
            continue;
        }
        // A run of white space: kept unless it breaks the line.
        const std::size_t from = at;
        bool breaks = false;
        while (at < trimmed.size()) {
            const vorlane::text::Decoded w = vorlane::text::decode_at(trimmed, at);
            if (!w.valid || !vorlane::text::is_white_space(w.code_point)) break;
            breaks = breaks || breaks_line(w.code_point);
            at += w.length;
        }
        // A space followed by a line feed becomes one space; two plain spaces stay two.
        if (breaks)
            out += ' ';
        else
            out.append(trimmed.substr(from, at - from));
    }
    return out;
}

std::string join_words(std::string_view a, std::string_view b) {
    std::string out(a);
    // The test for an empty b must come first, as its first character is decoded next. "Hello" and
    // "," give "Hello,", while "Hello" and "you" give "Hello you".
    if (!a.empty() && !b.empty() && kNoSpaceBefore.find(vorlane::text::decode_at(b, 0).code_point) == std::u32string_view::npos) out += ' ';
    out.append(b);
    return out;
}

Doc resolve(std::string_view title, const domain::transcript::Transcript& transcript,
            const std::vector<std::optional<std::uint32_t>>& labels,
            const domain::transcript_edit::TranscriptEdits& edits, const DefaultName& default_name) {
    Doc doc{.title = std::string(title), .language = transcript.language, .segments = {}, .speakers = {}};
    std::uint64_t word_number = 0;
    for (std::size_t i = 0; i < transcript.segments.size(); ++i) {
        const domain::transcript::Segment& stored = transcript.segments[i];
        DocSegment segment;
        if (!stored.words.empty()) {
            for (const domain::transcript::WordTimestamp& word : stored.words) {
                // The number advances for every stored word, also for one dropped below; otherwise
                // a deletion would shift later corrections onto the wrong words. With words a, b,
                // c and an empty correction for 1, c is still looked up under 2.
                const auto edit = edits.word_edits.find(word_number++);
                const bool edited = edit != edits.word_edits.end();
                std::string text = clean_text(edited ? std::string_view(edit->second) : std::string_view(word.word));
                if (text.empty()) continue;
                segment.text = join_words(segment.text, text);
                segment.words.push_back(DocWord{.text = std::move(text),
                                                .start_ms = word.start_ms,
                                                .end_ms = word.end_ms,
                                                .probability = word.probability,
                                                .edited = edited});
            }
        } else {
            segment.text = clean_text(stored.text);
        }
        if (segment.text.empty()) continue;

        // An override wins over the label, and an override of 0 does not fall back to the label.
        if (const auto override_ = edits.segment_speakers.find(i); override_ != edits.segment_speakers.end()) {
            if (override_->second != 0) segment.speaker = override_->second;
        } else if (i < labels.size()) {
            segment.speaker = labels[i];
        }
        segment.index = i;
        segment.start_ms = stored.start_ms;
        // An end before the start is raised to the start, so such a segment adds 0 to the talk
        // time instead of a negative amount.
        segment.end_ms = std::max(stored.end_ms, stored.start_ms);
        doc.segments.push_back(std::move(segment));
    }

    for (const DocSegment& segment : doc.segments) {
        if (!segment.speaker) continue;
        const std::uint32_t id = *segment.speaker;
        DocSpeaker* speaker = nullptr;
        for (DocSpeaker& known : doc.speakers)
            if (known.id == id) speaker = &known;
        if (speaker == nullptr) {
            std::string name;
            if (const auto stored = edits.speaker_names.find(id); stored != edits.speaker_names.end())
                name = clean_text(stored->second);
            // A stored name of nothing but white space is empty after cleaning and gets the
            // default too.
            if (name.empty()) name = default_name(id);
            doc.speakers.push_back(DocSpeaker{.id = id, .name = std::move(name), .talk_time_ms = 0});
            // Taken after the push, which may move the elements of the list.
            speaker = &doc.speakers.back();
        }
        speaker->talk_time_ms = sat::add(speaker->talk_time_ms, sat::sub(segment.end_ms, segment.start_ms));
    }
    return doc;
}

}  // namespace vorlane::pipeline::transcript_export::model
