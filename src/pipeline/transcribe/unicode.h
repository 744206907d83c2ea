#pragma once
// The few Unicode questions the transcript code asks (internal). A byte that
// begins no well-formed UTF-8 sequence counts as one character of its own,
// neither white space nor a letter.

#include <utf8proc.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlane::pipeline::transcribe::unicode {

// Length of the well-formed sequence at text[at], or 0; `bad` gets the
// length of the ill-formed part that one U+FFFD replaces.
inline std::size_t sequence(std::string_view text, std::size_t at, std::size_t& bad) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    bad = 1;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (at + k >= text.size()) {
            bad = k;
            return 0;
        }
        const unsigned char c = byte(at + k);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) {
            bad = k;
            return 0;
        }
    }
    return length;
}

// The character at text[pos] and its length (1 for a stray byte, whose value
// is returned with `valid` false).
inline char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& len, bool* valid = nullptr) {
    std::size_t bad = 1;
    len = sequence(text, pos, bad);
    if (len == 0) {
        len = 1;
        if (valid) *valid = false;
        return static_cast<unsigned char>(text[pos]);
    }
    if (valid) *valid = true;
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[pos + i])); };
    switch (len) {
        case 1: return b(0);
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

inline bool valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t bad = 1;
        const std::size_t n = sequence(text, pos, bad);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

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

// Whether a well-formed white-space character starts at text[pos]; its
// length goes to `len`.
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

// True when the text begins with a white-space character.
inline bool starts_with_white_space(std::string_view text) {
    std::size_t len = 0;
    return !text.empty() && white_at(text, 0, len);
}

// Unicode simple lower-casing; stray bytes pass unchanged.
inline std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t len = 0;
        bool valid = false;
        const char32_t cp = decode_at(text, pos, len, &valid);
        if (!valid) {
            out += text[pos];
        } else {
            utf8proc_uint8_t buf[4];
            const auto n = utf8proc_encode_char(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)), buf);
            out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
        }
        pos += len;
    }
    return out;
}

// Unicode general category Lu.
inline bool is_upper(char32_t cp) {
    return utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_LU;
}

// The bytes as UTF-8, each maximal ill-formed part replaced by U+FFFD.
inline std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t bad = 1;
        const std::size_t n = sequence(bytes, pos, bad);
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
