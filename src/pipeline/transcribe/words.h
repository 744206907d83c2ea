#pragma once
// Turning the speech engine's tokens into timed words, and cleaning up what
// the engine emits: pure functions, tested with synthetic token timings.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/transcript.h"

namespace vorlane::pipeline::transcribe {

// One decoded token of a segment. Times are centiseconds from the start of
// the audio: t0/t1 from the engine's own token timestamps, t_dtw from the
// dynamic-time-warping alignment (negative when the engine has none).
struct TokenTiming {
    // The token's bytes as the engine gives them. A character may be split
    // across two tokens of one word, so words are joined from raw bytes and
    // only then made valid UTF-8 (ill-formed parts replaced by U+FFFD).
    std::string text;
    std::int64_t t0 = 0;
    std::int64_t t1 = 0;
    std::int64_t t_dtw = -1;
    float probability = 0;
};

// The words of one segment that starts at `segment_t0` (centiseconds).
// Tokens whose trimmed text is empty or begins with "[" (timestamps and
// other markers) are skipped. A token whose text begins with white space
// (or the first one) starts a word, any other continues the last word
// (end extended, the smaller probability kept, a NaN side ignored). Times:
// from the alignment when it has one (start at a cursor that only moves
// forward), else from the token's own times. Afterwards each word starts no
// earlier than the previous one ended and lasts at least 10 ms.
std::vector<domain::transcript::WordTimestamp> words_of_segment(std::int64_t segment_t0,
                                                                const std::vector<TokenTiming>& tokens);

// The comparison form of a segment text: split on Unicode white space,
// joined with one blank, lower-cased by Unicode rules.
std::string normalize_text(std::string_view text);

// Every run of 3 or more consecutive segments with the same normalized text
// becomes its first segment alone (unchanged); shorter runs stay.
std::vector<domain::transcript::Segment> collapse_repetition_loops(std::vector<domain::transcript::Segment> segments);

// Where a Core ML encoder would lie beside a model: the path cut at its last
// ".", without a quantisation suffix such as "-q5_0", plus
// "-encoder.mlmodelc". Only logged: no such encoder exists on Linux.
std::string coreml_encoder_path(std::string_view model_path);

}  // namespace vorlane::pipeline::transcribe
