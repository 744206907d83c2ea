/*
 * Cuts transcript segments into sentences by looking for sentence ends in the word list and then
 * finding the same places in the segment's text. The two are matched by counting characters that
 * are not white space, because their spacing may differ. The characters themselves are not
 * compared. When the counts cannot be matched, the segment is handed back whole rather than cut at
 * a wrong place.
 */
#include "pipeline/transcribe/sentences.h"

#include "base/text.h"

namespace vorlane::pipeline::transcribe::sentences {
namespace {

using domain::transcript::Segment;

// The last character of a non-empty text (0 for a stray byte).
char32_t last_char(std::string_view text) {
    // Decodes from the front because UTF-8 characters vary in length; the value left after the
    // loop belongs to the last one.
    char32_t last = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const text::Decoded d = text::decode_at(text, pos);
        last = d.valid ? d.code_point : 0;
        pos += d.length;
    }
    return last;
}

bool is_upper_letter(char32_t cp) {
    if (cp >= 'A' && cp <= 'Z') return true;
    return cp >= 0xC0 && text::is_upper(cp);
}

// Whether the character at text[pos] is white space; its length goes to `len`.
bool white_at(std::string_view text, std::size_t pos, std::size_t& len) {
    const text::Decoded d = text::decode_at(text, pos);
    len = d.length;
    return d.valid && text::is_white_space(d.code_point);
}

// Characters of a text that are not white space (a stray byte counts one).
std::size_t visible_chars(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0, len = 0; pos < text.size(); pos += len)
        if (!white_at(text, pos, len)) ++count;
    return count;
}

}  // namespace

// A full stop needs the next word as evidence: "3." before "5" does not end a sentence, "done."
// before "Then" does. So does an abbreviation before a capital, such as "Dr." before "Smith".
bool ends_sentence(std::string_view word, std::string_view next_word) {
    const std::string_view w = text::trim(word);
    if (w.empty()) return false;
    const char32_t last = last_char(w);
    if (last == '!' || last == '?') return true;
    if (last != '.') return false;
    const std::string_view next = text::trim(next_word);
    if (next.empty()) return false;
    const text::Decoded first = text::decode_at(next, 0);
    return first.valid && is_upper_letter(first.code_point);
}

std::vector<Segment> split_segment(const Segment& segment) {
    const auto& words = segment.words;
    std::vector<std::size_t> splits;
    // Writing the bound as i + 1 < size keeps an empty word list from wrapping below zero and
    // leaves the last word without a split.
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
        if (ends_sentence(words[i].word, words[i + 1].word)) splits.push_back(i);
    if (splits.empty()) return {segment};

    // The byte position just after the c(i)-th non-white-space character of
    // the text, where c(i) counts those characters in words 0..i.
    std::vector<std::size_t> cuts;
    // These counters only move forward across all splits, so words and text are each walked once.
    // For the text "Hi! Go on." with a split after "Hi!", three characters are wanted and the cut
    // falls at byte 3; the second piece becomes "Go on." once trimmed.
    std::size_t wanted = 0;
    std::size_t next_word = 0;
    std::size_t seen = 0;
    std::size_t pos = 0;
    const std::string& body = segment.text;
    for (std::size_t split : splits) {
        while (next_word <= split) wanted += visible_chars(words[next_word++].word);
        while (seen < wanted && pos < body.size()) {
            std::size_t len = 0;
            if (!white_at(body, pos, len)) ++seen;
            pos += len;
        }
        if (seen < wanted) return {segment};
        cuts.push_back(pos);
    }

    std::vector<Segment> pieces;
    std::size_t first_word = 0;
    std::size_t from = 0;
    // Runs once more than there are splits, the extra round taking the words and text after the
    // last cut. Each piece holds at least one word, which front() and back() below rely on.
    for (std::size_t k = 0; k <= splits.size(); ++k) {
        const bool last = k == splits.size();
        const std::size_t last_word = last ? words.size() - 1 : splits[k];
        const std::size_t to = last ? body.size() : cuts[k];
        Segment piece;
        piece.text = std::string(text::trim(std::string_view(body).substr(from, to - from)));
        piece.words.assign(words.begin() + static_cast<std::ptrdiff_t>(first_word),
                           words.begin() + static_cast<std::ptrdiff_t>(last_word + 1));
        // The outer edges keep the segment's own times and only the inner ones come from words, so
        // a pause between two sentences belongs to neither piece.
        piece.start_ms = k == 0 ? segment.start_ms : piece.words.front().start_ms;
        piece.end_ms = last ? segment.end_ms : piece.words.back().end_ms;
        pieces.push_back(std::move(piece));
        first_word = last_word + 1;
        from = to;
    }
    return pieces;
}

domain::transcript::Transcript resegment(const domain::transcript::Transcript& transcript) {
    domain::transcript::Transcript out{transcript.language, {}};
    for (const Segment& segment : transcript.segments)
        for (Segment& piece : split_segment(segment)) out.segments.push_back(std::move(piece));
    return out;
}

}  // namespace vorlane::pipeline::transcribe::sentences
