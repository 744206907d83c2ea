/*
 * Writes the plain-text export. render first settles one stamp form for the whole file, then
 * gathers blocks in one of three layouts, and last joins them with that layout's separator.
 * Speaker paragraphs take precedence, then stamped lines, then paragraphs split at pauses.
 */
#include <algorithm>
#include <optional>

#include "base/saturate.h"
#include "pipeline/transcript_export/render.h"

namespace vorlane::pipeline::transcript_export::txt {

namespace {

constexpr std::int64_t kParagraphPauseMs = 2000;

// Expects n of zero or more; the callers pass 0 to 59.
std::string two_digits(std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

// For t + offset = 3,725,000 ms the long form gives "[1:02:05]" and the short one "[62:05]", as
// minutes are not wrapped at 60 there.
std::string stamp(std::int64_t t, std::int64_t offset_ms, bool long_form) {
    const std::int64_t u = std::max<std::int64_t>(0, sat::add(t, offset_ms));
    if (long_form)
        return "[" + std::to_string(u / 3'600'000) + ":" + two_digits(u / 1000 % 3600 / 60) + ":" +
               two_digits(u / 1000 % 60) + "]";
    return "[" + std::to_string(u / 60'000) + ":" + two_digits(u / 1000 % 60) + "]";
}

std::string render(const model::Doc& doc, const WriterOptions& options) {
    if (doc.segments.empty()) return {};
    std::int64_t last_end = doc.segments.front().end_ms;
    for (const model::DocSegment& segment : doc.segments) last_end = std::max(last_end, segment.end_ms);
    // Decided on the shifted end, so an offset can push a short transcript into the long form. A
    // sum of 3,600,000 ms is the first to do so.
    const bool long_form = sat::add(last_end, options.offset_ms) > 3'599'999;
    auto stamp_of = [&](std::int64_t t) { return stamp(t, options.offset_ms, long_form); };

    std::vector<std::string> blocks;
    std::string separator = "\n\n";
    if (options.speakers && !doc.speakers.empty()) {
        for (std::size_t i = 0; i < doc.segments.size();) {
            const model::DocSegment& first = doc.segments[i];
            std::string text = first.text;
            std::size_t next = i + 1;
            // Neighbouring segments without a speaker compare equal too and form a paragraph of
            // their own.
            for (; next < doc.segments.size() && doc.segments[next].speaker == first.speaker; ++next)
                text += " " + doc.segments[next].text;
            // Stays unset only for a run without a speaker when time stamps are off; the block is
            // then the bare text, with no empty line above it.
            std::optional<std::string> header;
            if (first.speaker) {
                header = std::string(doc.speaker_name(*first.speaker));
                if (options.timestamps) *header += "  " + stamp_of(first.start_ms);
            } else if (options.timestamps) {
                header = stamp_of(first.start_ms);
            }
            blocks.push_back(header ? *header + "\n" + text : text);
            i = next;
        }
    } else if (options.timestamps) {
        separator = "\n";
        for (const model::DocSegment& segment : doc.segments)
            blocks.push_back(stamp_of(segment.start_ms) + " " + segment.text);
    } else {
        const model::DocSegment* previous = nullptr;
        for (const model::DocSegment& segment : doc.segments) {
            // A gap of exactly 2000 ms still joins, and so does an overlap, whose gap is negative.
            // The first segment has no previous one and opens a block, so back() has an element
            // here.
            if (previous != nullptr && sat::sub(segment.start_ms, previous->end_ms) <= kParagraphPauseMs)
                blocks.back() += " " + segment.text;
            else
                blocks.push_back(segment.text);
            previous = &segment;
        }
    }

    std::string out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) out += separator;
        out += blocks[i];
    }
    out += '\n';
    return out;
}

}  // namespace vorlane::pipeline::transcript_export::txt
