#pragma once
// Sentence splitting: every segment of a transcript is cut at the sentence
// ends that fall between two of its words, so that later steps work on
// sentence-sized segments. Pieces take their times from their own words and
// their text from the segment's text at the matching character positions.

#include "domain/transcript.h"

#include <string_view>
#include <vector>

namespace vorlane::pipeline::transcribe::sentences {

// A sentence ends after word i (never the last word) when its trimmed text
// ends in "!" or "?", or ends in "." and the next word's trimmed text begins
// with an upper-case letter (A-Z, or from U+00C0 on with the Unicode
// upper-case property).
bool ends_sentence(std::string_view word, std::string_view next_word);

// One or more pieces of a segment. A segment without words or without a
// sentence end stays whole, and so does one whose text holds fewer
// non-white-space characters than its words.
std::vector<domain::transcript::Segment> split_segment(const domain::transcript::Segment& segment);

// The transcript with every segment split; the language is kept.
domain::transcript::Transcript resegment(const domain::transcript::Transcript& transcript);

}  // namespace vorlane::pipeline::transcribe::sentences
