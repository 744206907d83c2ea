#pragma once
// The few Unicode questions the transcript code asks (internal), answered by
// the text module of base.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/text.h"

namespace vorlane::pipeline::transcribe::unicode {

using text::is_white_space;
using text::lossy;
using text::trim;

// The character at text[pos] and its length; a stray byte is a character of
// its own that is not white space.
inline char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& len, bool* valid = nullptr) {
    const text::Decoded d = text::decode_at(text, pos);
    len = d.length;
    if (valid) *valid = d.valid;
    return d.code_point;
}

inline std::string to_lower(std::string_view text) { return text::to_lower(text); }
inline bool is_upper(char32_t cp) { return text::is_upper(cp); }

// True when the text begins with a well-formed white-space character.
inline bool starts_with_white_space(std::string_view text) {
    if (text.empty()) return false;
    const text::Decoded d = text::decode_at(text, 0);
    return d.valid && text::is_white_space(d.code_point);
}

}  // namespace vorlane::pipeline::transcribe::unicode
