#pragma once
// The few Unicode questions the transcript code asks (internal).

#include <cstddef>
#include <string>
#include <string_view>

#include "error/text_util.h"
#include "json/utf8.h"

namespace vorlane::pipeline::transcribe::unicode {

// Unicode White_Space.
inline bool is_white_space(char32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

// The character at text[pos] and its length; a stray byte is a character of
// its own that is not white space.
inline char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& len, bool* valid = nullptr) {
    return error::detail::decode_at(text, pos, len, valid);
}

// Whether a well-formed white-space character starts at text[pos]; its
// length goes to `len` (1 for a stray byte, which is never white space).
inline bool white_at(std::string_view text, std::size_t pos, std::size_t& len) {
    bool valid = false;
    const char32_t cp = decode_at(text, pos, len, &valid);
    return valid && is_white_space(cp);
}

// The text without white space at either end.
inline std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t len = 0;
    while (begin < text.size() && white_at(text, begin, len)) begin += len;
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < text.size(); pos += len)
        if (!white_at(text, pos, len)) end = pos + len;
    return text.substr(begin, end - begin);
}
inline std::string to_lower(std::string_view text) { return error::detail::to_lower(text); }
inline bool is_upper(char32_t cp) { return error::detail::is_unicode_upper(cp); }

// True when the text begins with a white-space character.
inline bool starts_with_white_space(std::string_view text) {
    if (text.empty()) return false;
    std::size_t len = 0;
    bool valid = false;
    const char32_t cp = decode_at(text, 0, len, &valid);
    return valid && is_white_space(cp);
}

// The bytes as UTF-8, each maximal ill-formed part replaced by U+FFFD.
inline std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t bad = 1;
        const std::size_t n = json::utf8::sequence(bytes, pos, bad);
        if (n > 0) {
            out.append(bytes.substr(pos, n));
            pos += n;
        } else {
            out += "\xEF\xBF\xBD";
            pos += bad;
        }
    }
    return out;
}

}  // namespace vorlane::pipeline::transcribe::unicode
