/*
 * Checks and decodes UTF-8 by hand, and builds replacement, trimming and word splitting on top of
 * that. valid_sequence_length alone decides what is well formed, so the functions that use it
 * agree on where a character begins and ends. char_count and prefix_bytes skip that check and look
 * only at the top bits of each byte, so they need valid input. The views returned by
 * trim_white_space and words_of point into the caller's text and must not outlive it.
 */
#include "clients/ffmpeg/utf8.h"

namespace vorlane::clients::ffmpeg {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes
// there do not begin one.
std::size_t valid_sequence_length(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return 1;
    std::size_t len = 0;
    // Range allowed for the second byte. The special cases below narrow it to refuse overlong
    // forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Must come before the continuation bytes are read; a sequence cut off by the end of the text
    // counts as invalid.
    if (i + len > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return len;
}

// Decodes the code point at s[i] and its length; a byte that begins no valid
// sequence decodes as U+FFFD of length 1.
std::uint32_t code_point_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k])); };
    const std::uint32_t b0 = b(i);
    if (b0 < 0x80) { len = 1; return b0; }
    if (valid_sequence_length(s, i) == 0) { len = 1; return 0xFFFD; }
    if (b0 < 0xE0) { len = 2; return ((b0 & 0x1F) << 6) | (b(i + 1) & 0x3F); }
    // The bytes E2 80 A6 give 0x2000 | 0 | 0x26, which is U+2026.
    if (b0 < 0xF0) { len = 3; return ((b0 & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F); }
    len = 4;
    return ((b0 & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
}

// Length of the valid sequence whose last byte is s[end - 1], or 1 when that
// byte ends none.
std::size_t last_sequence_length(std::string_view s, std::size_t end) {
    // Only a sequence exactly as long as the step back ends at `end`. For C3 A9, one byte back
    // finds a lone continuation byte (0), two bytes back finds a sequence of 2.
    for (std::size_t len = 1; len <= 4 && len <= end; ++len)
        if (valid_sequence_length(s, end - len) == len) return len;
    return 1;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = valid_sequence_length(s, i);
        if (len == 0) {
            out += kReplacement;
            // Advancing by a single byte lets decoding resume at the next valid start. A cut-off
            // E2 80 therefore becomes two replacement characters.
            ++i;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    return out;
}

bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len = 1;
        if (!is_white_space(code_point_at(text, begin, len))) break;
        begin += len;
    }
    std::size_t end = text.size();
    // Text made only of white space leaves begin at the end already, so this loop is skipped and
    // the result is empty.
    while (end > begin) {
        const std::size_t len = last_sequence_length(text, end);
        std::size_t decoded = 1;
        if (!is_white_space(code_point_at(text, end - len, decoded))) break;
        end -= len;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    // npos means "not inside a word". In " a  bc" words start at 1 and 4; the second is still open
    // when the loop ends and is added after it.
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t len = 1;
        const bool space = is_white_space(code_point_at(line, i, len));
        if (space && start != std::string_view::npos) {
            words.push_back(line.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    if (start != std::string_view::npos) words.push_back(line.substr(start));
    return words;
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

std::size_t prefix_bytes(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // The cut falls on the lead byte of the first character beyond the count, so no character
        // is split: "aéb" with a count of 2 gives 3 bytes.
        if (seen == count) return i;
        ++seen;
    }
    return text.size();
}

}  // namespace vorlane::clients::ffmpeg
