/*
 * Computes the index figures of a transcript in one pass over its segments. Counts and duration
 * take in every segment, while the preview stops growing once it is long enough to be cut. The cut
 * and the ellipsis come after the loop.
 */
#include "pipeline/transcript_export/summary.h"

#include <algorithm>
#include <limits>

#include "base/text.h"

namespace vorlane::pipeline::transcript_export {

namespace {

std::uint32_t clamp_u32(std::size_t n) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

store::transcript::Figures summary(const domain::transcript::Transcript& transcript) {
    using vorlane::text::char_count;
    store::transcript::Figures out;
    out.language = transcript.language;
    out.segment_count = clamp_u32(transcript.segments.size());

    std::size_t words = 0;
    std::string preview;
    for (const domain::transcript::Segment& segment : transcript.segments) {
        words += segment.words.empty() ? vorlane::text::words(segment.text).size() : segment.words.size();
        // The first segment sets the value instead of being compared with it, so the field's
        // initial value has no influence.
        out.duration_ms = &segment == &transcript.segments.front() ? segment.end_ms
                                                                   : std::max(out.duration_ms, segment.end_ms);
        // Skips only the preview work; leaving the loop here would lose the words and end times of
        // later segments.
        if (char_count(preview) > kPreviewChars) continue;
        const std::string_view text = vorlane::text::trim(segment.text);
        if (text.empty()) continue;
        if (!preview.empty()) preview += ' ';
        preview.append(text);
    }
    out.word_count = clamp_u32(words);

    if (char_count(preview) > kPreviewChars) {
        // The length limit is in characters but resize takes bytes. 279 characters plus the
        // ellipsis make 280.
        preview.resize(vorlane::text::prefix_bytes(preview, kPreviewChars - 1));
        preview = std::string(vorlane::text::trim(preview)) + "\u2026";
    }
    out.preview = std::move(preview);
    return out;
}

}  // namespace vorlane::pipeline::transcript_export
