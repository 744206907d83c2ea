#include "config/env.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

#include "config/gpu.h"

#include <locale.h>
#include <stdlib.h>

namespace vorlane::config::env {
namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if (!is_continuation(cc)) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

namespace {

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Decodes the code point starting at s[i]; sets len. Assumes valid UTF-8 and
// treats a stray byte as a code point of its own that is not white space.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto c = static_cast<unsigned char>(s[i]);
    len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + len > s.size()) {
        len = 1;
        return 0xFFFD;
    }
    if (len == 1) return c;
    char32_t cp = c & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

// A signed 64-bit decimal: an optional "+" or "-", then digits only.
std::optional<std::int64_t> parse_signed(std::string_view text) {
    text = trim(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> parse_number(std::string_view text) {
    text = trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars takes neither a sign of its own here nor hexadecimal forms.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return std::nullopt;
    double value = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (end != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // The grammar matched but the value lies beyond a double: round it as
        // strtod does (to infinity or to zero), in the C locale whatever the
        // process locale says about the decimal point.
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
        const std::string copy(text);
        value = strtod_l(copy.c_str(), nullptr, c_locale);
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

double threshold(std::string_view name) {
    const auto v = number(name);
    if (!v || !std::isfinite(*v)) return 0.3;
    return std::clamp(*v, 0.05, 0.9);
}

std::optional<std::string> trimmed_text(std::string_view name) {
    auto raw = get(name);
    if (!raw) return std::nullopt;
    std::string value(trim(*raw));
    if (value.empty()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> get(std::string_view name) {
    const char* raw = std::getenv(std::string(name).c_str());
    if (!raw) return std::nullopt;
    std::string_view value(raw);
    if (!valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len = 0;
        if (!is_white_space(decode_at(text, begin, len))) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
        std::size_t len = 0;
        if (!is_white_space(decode_at(text, start, len)) || start + len != end) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
    text = trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool parse_flag(std::string_view text) {
    std::string value(trim(text));
    for (char& c : value)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return value == "1" || value == "yes" || value == "true";
}

std::optional<std::uint64_t> count(std::string_view name) {
    const auto raw = get(name);
    if (!raw) return std::nullopt;
    return parse_count(*raw);
}

std::optional<std::uint64_t> workers(std::string_view name) {
    const auto n = count(name);
    if (!n) return std::nullopt;
    return std::max<std::uint64_t>(*n, 1);
}

std::uint64_t workers_or(std::string_view name, std::uint64_t fallback) {
    return workers(name).value_or(fallback);
}

std::optional<double> number(std::string_view name) {
    const auto raw = get(name);
    if (!raw) return std::nullopt;
    return parse_number(*raw);
}

double diarize_threshold() { return threshold(DIARIZE_THRESHOLD); }

double shots_threshold() { return threshold(SHOTS_THRESHOLD); }

std::int64_t cut_snap_ms() {
    const auto raw = get(CUT_SNAP_MS);
    if (!raw) return 300;
    const auto v = parse_signed(*raw);
    if (!v || *v < 0) return 300;
    return *v;
}

double music_bed_db() {
    const auto v = number(MUSIC_BED_DB);
    if (!v || std::isnan(*v)) return 18.0;
    return std::clamp(*v, 6.0, 40.0);
}

std::optional<std::string> openai_api_key() { return trimmed_text(OPENAI_API_KEY); }

std::optional<std::string> openai_base_url() {
    auto value = trimmed_text(OPENAI_BASE_URL);
    if (!value) return std::nullopt;
    while (!value->empty() && value->back() == '/') value->pop_back();
    if (value->empty()) return std::nullopt;
    return value;
}

std::uint64_t openai_max_concurrency() { return workers_or(OPENAI_MAX_CONCURRENCY, 4); }

}  // namespace vorlane::config::env

namespace vorlane::config::gpu {

bool truthy(std::string_view name) {
    const auto raw = env::get(name);
    if (!raw) return false;
    return env::parse_flag(*raw);
}

}  // namespace vorlane::config::gpu
