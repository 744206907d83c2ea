/*
 * Decodes, lower-cases, trims and classifies UTF-8 text with utf8proc. The loops all advance by
 * the length that decode_at reports, which is at least 1, so they end on malformed input too.
 * ASCII is answered by direct comparison, and other code points go to the Unicode tables.
 */
#include "error/text_util.h"

#include <utf8proc.h>

namespace vorlane::error::detail {

// `pos` must be below text.size(), because the invalid branch reads the byte there.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& len, bool* valid) {
    utf8proc_int32_t cp = 0;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos);
    const utf8proc_ssize_t n = utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
    if (n <= 0) {
        len = 1;
        if (valid) *valid = false;
        return static_cast<unsigned char>(text[pos]);
    }
    len = static_cast<std::size_t>(n);
    if (valid) *valid = true;
    return static_cast<char32_t>(cp);
}

std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t len = 0;
        bool valid = false;
        const char32_t cp = decode_at(text, pos, len, &valid);
        if (!valid) {
            out += text[pos];
        } else if (cp < 0x80) {
            out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp);
        } else {
            // Four bytes hold the longest UTF-8 sequence. Lower-casing can change the length, as
            // when the three-byte Kelvin sign becomes a one-byte "k", so offsets in the result do
            // not carry over to the input.
            utf8proc_uint8_t buf[4];
            const auto lower = utf8proc_tolower(static_cast<utf8proc_int32_t>(cp));
            const auto n = utf8proc_encode_char(lower, buf);
            out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
        }
        pos += len;
    }
    return out;
}

namespace {

bool is_space(char32_t cp) {
    switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

}  // namespace

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len = 0;
        if (!is_space(decode_at(text, begin, len))) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t len = 0;
        bool valid = false;
        const char32_t cp = decode_at(text, start, len, &valid);
        // The length check catches stray continuation bytes: in "a" followed by 0x80 the step back
        // lands on "a", whose length 1 does not reach the end, so trimming stops there.
        if (!valid || start + len != end || !is_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool is_unicode_upper(char32_t cp) {
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
    // Title-case letters are a category of their own and do not count as upper case.
    return utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_LU;
}

bool is_letter_or_number(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
        return true;
    default:
        return false;
    }
}

// An invalid byte counts as one character, as decode_at gives it length 1.
std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) {
        std::size_t len = 0;
        decode_at(text, pos, len);
        pos += len;
    }
    return count;
}

}  // namespace vorlane::error::detail
