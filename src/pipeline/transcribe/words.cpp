/*
 * Folds the engine's tokens into words in one forward pass, with a cursor carrying the latest end
 * from token to token, then settles text and times in a second pass once each word is complete.
 * Loop removal works on whole segments instead, comparing their normalized texts and moving the
 * kept originals through. The functions share no state.
 */
#include "pipeline/transcribe/words.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"

namespace vorlane::pipeline::transcribe {

using domain::transcript::Segment;
using domain::transcript::WordTimestamp;

namespace {

bool starts_with_white_space(std::string_view bytes) {
    if (bytes.empty()) return false;
    const text::Decoded first = text::decode_at(bytes, 0);
    return first.valid && text::is_white_space(first.code_point);
}

}  // namespace

std::vector<WordTimestamp> words_of_segment(std::int64_t segment_t0, const std::vector<TokenTiming>& tokens) {
    std::vector<WordTimestamp> words;
    std::int64_t cursor = segment_t0;
    for (const TokenTiming& token : tokens) {
        const std::string_view trimmed = text::trim(token.text);
        if (trimmed.empty() || trimmed.front() == '[') continue;
        std::int64_t start = 0;
        std::int64_t end = 0;
        if (token.t_dtw >= 0) {
            // The alignment gives one point per token, so the span runs from the cursor to it:
            // from segment_t0 100, points 130 and 160 give 100 to 130 and 130 to 160.
            start = cursor;
            end = std::max(cursor, token.t_dtw);
        } else {
            start = std::max(cursor, token.t0);
            // This may fall before start: with the cursor at 80, t0 50 and t1 60 give 80 to 60,
            // which the second pass turns into 800 to 810 ms.
            end = std::max(token.t0, token.t1);
        }
        // Tests the untrimmed text, since trimming removes the very white space that marks a new
        // word.
        if (words.empty() || starts_with_white_space(token.text)) {
            words.push_back({std::string(trimmed), start * 10, end * 10, token.probability});
        } else {
            WordTimestamp& last = words.back();
            last.word += trimmed;
            last.end_ms = std::max(last.end_ms, end * 10);
            // NaN compares false with everything, so std::min would keep one on its left for good.
            if (std::isnan(last.probability))
                last.probability = token.probability;
            else if (!std::isnan(token.probability))
                last.probability = std::min(last.probability, token.probability);
        }
        cursor = std::max(cursor, end);
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i].word = text::lossy(words[i].word);
        // Uses the previous word's corrected end, so corrections carry forward: 500-500 and
        // 500-510 become 500-510 and 510-520.
        if (i > 0) words[i].start_ms = std::max(words[i].start_ms, words[i - 1].end_ms);
        words[i].end_ms = std::max(words[i].end_ms, words[i].start_ms + 10);
    }
    return words;
}

std::string normalize_text(std::string_view text) {
    std::string joined;
    for (std::string_view piece : text::words(text)) {
        if (!joined.empty()) joined += ' ';
        joined.append(piece);
    }
    return text::to_lower(joined);
}

std::vector<Segment> collapse_repetition_loops(std::vector<Segment> segments) {
    if (segments.size() < 3) return segments;
    std::vector<Segment> out;
    std::size_t i = 0;
    while (i < segments.size()) {
        const std::string key = normalize_text(segments[i].text);
        std::size_t j = i + 1;
        while (j < segments.size() && normalize_text(segments[j].text) == key) ++j;
        // Blank texts share the empty key, so three blank segments in a row also collapse.
        if (j - i >= 3) {
            out.push_back(std::move(segments[i]));
        } else {
            for (std::size_t k = i; k < j; ++k) out.push_back(std::move(segments[k]));
        }
        i = j;
    }
    return out;
}

std::string coreml_encoder_path(std::string_view model_path) {
    std::string base(model_path);
    if (const auto dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);
    if (const auto dash = base.rfind('-'); dash != std::string::npos) {
        const std::string_view suffix = std::string_view(base).substr(dash);
        if (suffix.size() == 5 && suffix[1] == 'q' && suffix[3] == '_') base.resize(dash);
    }
    return base + "-encoder.mlmodelc";
}

}  // namespace vorlane::pipeline::transcribe
