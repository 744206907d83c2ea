#include "clients/ffmpeg/parse.h"

#include <cstdint>
#include <vector>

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
    if (i + len > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return len;
}

// The text with every invalid UTF-8 byte replaced by U+FFFD.
std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = valid_sequence_length(s, i);
        if (len == 0) {
            out += kReplacement;
            ++i;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    return out;
}

// Decodes the code point at s[i] of valid UTF-8 and its length.
std::uint32_t code_point_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k])); };
    const std::uint32_t b0 = b(i);
    if (b0 < 0x80) { len = 1; return b0; }
    if (b0 < 0xE0) { len = 2; return ((b0 & 0x1F) << 6) | (b(i + 1) & 0x3F); }
    if (b0 < 0xF0) { len = 3; return ((b0 & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F); }
    len = 4;
    return ((b0 & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
}

// Unicode White_Space.
bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The words of a line of valid UTF-8, split at runs of white space.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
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

// Calls `visit` with the words of every line of the listing (lines end at a
// line feed, a carriage return before it dropped; a last unterminated line
// counts).
template <typename Visit>
void for_each_line_words(std::string_view output, Visit visit) {
    const std::string text = utf8_lossy(output);
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        visit(words_of(line));
    }
}

}  // namespace

std::set<std::string> parse_encoders(std::string_view output) {
    std::set<std::string> names;
    for_each_line_words(output, [&](const std::vector<std::string_view>& words) {
        if (words.size() < 2) return;
        const std::string_view caps = words[0];
        if (caps.size() != 6) return;
        if (caps[0] != 'V' && caps[0] != 'A' && caps[0] != 'S') return;
        names.emplace(words[1]);
    });
    return names;
}

std::set<std::string> parse_filters(std::string_view output) {
    std::set<std::string> names;
    for_each_line_words(output, [&](const std::vector<std::string_view>& words) {
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (words[i].find("->") == std::string_view::npos) continue;
            if (i > 0) names.emplace(words[i - 1]);
            return;
        }
    });
    return names;
}

}  // namespace vorlane::clients::ffmpeg
