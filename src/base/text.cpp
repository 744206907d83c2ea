/*
 * Walks UTF-8 text one character at a time and copes with malformed bytes. sequence judges the
 * bytes at one position; decode_at builds on it and yields a code point with the length to
 * advance, at least one byte, so the loops that trim, split, count, cut and lower-case text come
 * to an end on bad input too. valid_utf8 and lossy use sequence directly. Functions that return
 * views point into the caller's text, which must outlive them.
 */
#include "base/text.h"

#include <utf8proc.h>

namespace vorlane::text {

// Returns the length of the well-formed character at `at`, or 0 with `bad` set to the number of
// bytes to skip as one malformed piece. `at` must lie inside the text. After a success `bad` has
// no meaning.
std::size_t sequence(std::string_view text, std::size_t at, std::size_t& bad) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    bad = 1;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    // 0xC0 and 0xC1 could only begin overlong forms, so they fall to the last branch with stray
    // continuation bytes and leads above 0xF4.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // These limits narrow the second byte only. After 0xE0 and 0xF0 they shut out overlong
        // forms, after 0xED the surrogates, and after 0xF4 anything above U+10FFFF.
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
            // The text ends inside a character: for E2 82 at the end, `bad` is 2 and lossy writes
            // one replacement for both bytes.
            bad = k;
            return 0;
        }
        const unsigned char c = byte(at + k);
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        if (c < lo || c > hi) {
            // The offending byte is not counted, as it may begin the next character: in E2 41 only
            // E2 is skipped and the "A" survives.
            bad = k;
            return 0;
        }
    }
    return length;
}

Decoded decode_at(std::string_view text, std::size_t at) {
    std::size_t bad = 0;
    const std::size_t length = sequence(text, at, bad);
    // Advances one byte whatever `bad` says, so a cut-off E2 82 counts as two characters here but
    // as one replacement in lossy.
    if (length == 0) return Decoded{U'\uFFFD', 1, false};
    // Goes through unsigned char because a plain char may be signed, and a high byte would then
    // spread its sign into the code point.
    const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[at + k])); };
    switch (length) {
        case 1: return Decoded{b(0), 1, true};
        // For C3 A9 this is (3 << 6) | 0x29 = 233, U+00E9.
        case 2: return Decoded{((b(0) & 0x1F) << 6) | (b(1) & 0x3F), 2, true};
        case 3: return Decoded{((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F), 3, true};
        default:
            return Decoded{((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F), 4,
                           true};
    }
}

bool valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad = 0;
        const std::size_t length = sequence(bytes, i, bad);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad = 0;
        const std::size_t length = sequence(bytes, i, bad);
        if (length == 0) {
            out += kReplacement;
            i += bad;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string replace_chars(std::string_view bytes, const std::function<bool(char32_t)>& which,
                          std::string_view with) {
    // Repaired first, so `which` sees U+FFFD for a malformed piece and can choose to replace it
    // like any other character.
    const std::string valid = lossy(bytes);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t at = 0; at < valid.size();) {
        const Decoded d = decode_at(valid, at);
        if (which(d.code_point))
            out += with;
        else
            out.append(valid, at, d.length);
        at += d.length;
    }
    return out;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

namespace {

bool space_at(std::string_view text, std::size_t at, std::size_t& length) {
    const Decoded d = decode_at(text, at);
    // Set for non-spaces too, since words advances by it either way.
    length = d.length;
    return d.valid && is_white_space(d.code_point);
}

// The start of the character that ends at text[end - 1]: the well-formed
// sequence ending there, or that byte alone.
std::size_t last_start(std::string_view text, std::size_t end) {
    // Looks back two to four bytes for a sequence that ends exactly at `end`. One byte needs no
    // test, being the fallback.
    for (std::size_t length = 2; length <= 4 && length <= end; ++length) {
        std::size_t bad = 0;
        if (sequence(text, end - length, bad) == length) return end - length;
    }
    return end - 1;
}

}  // namespace

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = 1;
        if (!space_at(text, begin, length)) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t start = last_start(text, end);
        // Keeps the back end from reaching into what the front has already trimmed.
        if (start < begin) break;
        std::size_t length = 1;
        if (!space_at(text, start, length) || start + length != end) break;
        end = start;
    }
    // For a text of white space alone, `begin` has reached the end and the view is empty.
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t length = 1;
        const bool space = space_at(line, i, length);
        // `start` is npos between words, so a run of spaces closes a word once and adds no empty
        // ones.
        if (space && start != std::string_view::npos) {
            out.push_back(line.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += length;
    }
    // A word that runs to the end of the line has no space after it to close it.
    if (start != std::string_view::npos) out.push_back(line.substr(start));
    return out;
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) i += decode_at(text, i).length;
    return count;
}

std::size_t prefix_bytes(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    // Stops at the end of the text, so a count beyond its length gives the whole size.
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) i += decode_at(text, i).length;
    return i;
}

std::size_t prefix_within(std::string_view text, std::size_t limit) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t next = i + decode_at(text, i).length;
        // A character is taken whole or not at all: a two-byte first character with a limit of 1
        // gives 0.
        if (next > limit) break;
        i = next;
    }
    return i;
}

std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decode_at(text, i);
        if (!d.valid) {
            // Malformed bytes are copied unchanged; this function does not repair text.
            out += text[i];
        } else if (d.code_point < 0x80) {
            const char c = text[i];
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        } else {
            // The lower-case form may take a different number of bytes, so it is encoded
            // separately while `i` advances by the source's length.
            utf8proc_uint8_t buf[4];
            const auto lower = utf8proc_tolower(static_cast<utf8proc_int32_t>(d.code_point));
            const auto n = utf8proc_encode_char(lower, buf);
            out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
        }
        i += d.length;
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    // Touches ASCII capitals only, so the size and any multi-byte characters stay as they were.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_upper(char32_t cp) {
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
    // Title-case letters such as U+01C5 have a category of their own and answer false.
    return utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_LU;
}

bool is_letter_or_number(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
    // Counts letters without case and non-decimal numbers as well; combining marks are in none of
    // these categories and answer false.
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
        case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}

}  // namespace vorlane::text
