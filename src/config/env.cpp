/*
 * Turns environment variables into typed settings in layers: get() fetches the text, a parser
 * accepts it whole or refuses it, and the named readers add defaults and limits. A refusal travels
 * up as an empty optional, so the reader at the top decides what it means.
 */
#include "config/env.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

#include "base/text.h"
#include "config/gpu.h"

#include <locale.h>
#include <stdlib.h>

namespace vorlane::config::env {
namespace {

// A signed 64-bit decimal: an optional "+" or "-", then digits only.
std::optional<std::int64_t> parse_signed(std::string_view text) {
    text = text::trim(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars takes a minus itself, so without this test "+-5" would read as -5.
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end must be reached as well: "12ms" stops at the "m" and is refused.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Takes the sign off first and puts it back at the end, because from_chars refuses a leading plus.
std::optional<double> parse_number(std::string_view text) {
    text = text::trim(text);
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
    // Tested before the range error, so that "1e999x" is refused and does not become infinity.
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

// Infinity and NaN give the default, while finite values are clamped: 2 becomes 0.9 and 0 becomes
// 0.05.
double threshold(std::string_view name) {
    const auto v = number(name);
    if (!v || !std::isfinite(*v)) return 0.3;
    return std::clamp(*v, 0.05, 0.9);
}

// White space alone counts as unset, so a caller that gets a value never gets an empty one.
std::optional<std::string> trimmed_text(std::string_view name) {
    auto raw = get(name);
    if (!raw) return std::nullopt;
    std::string value(text::trim(*raw));
    if (value.empty()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> get(std::string_view name) {
    // The copy supplies the terminating zero that getenv needs and a string_view does not promise.
    const char* raw = std::getenv(std::string(name).c_str());
    if (!raw) return std::nullopt;
    std::string_view value(raw);
    if (!text::valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
    text = text::trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // Only one plus was removed above, so "++1" and "+-1" both fail here.
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value past 64 bits, such as 18446744073709551616, gives nothing; it neither wraps nor
    // stops at the maximum.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool parse_flag(std::string_view text) {
    const std::string value = text::ascii_lower(text::trim(text));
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

// The fallback serves only for unset or unreadable values; a 0 has already become 1 and is kept.
// The fallback itself is returned as given, without that minimum.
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
    // Zero passes as a real setting, and a number too large for 64 bits takes the default like any
    // other unreadable text.
    if (!v || *v < 0) return 300;
    return *v;
}

double music_bed_db() {
    const auto v = number(MUSIC_BED_DB);
    // NaN needs its own test because clamp would let it through. Infinity does not: "1e999" parses
    // as infinity and is clamped to 40.
    if (!v || std::isnan(*v)) return 18.0;
    return std::clamp(*v, 6.0, 40.0);
}

std::optional<std::string> openai_api_key() { return trimmed_text(OPENAI_API_KEY); }

std::optional<std::string> openai_base_url() {
    auto value = trimmed_text(OPENAI_BASE_URL);
    if (!value) return std::nullopt;
    while (!value->empty() && value->back() == '/') value->pop_back();
    // A value made only of slashes, such as "//", is empty by now.
    if (value->empty()) return std::nullopt;
    return value;
}

std::uint64_t openai_max_concurrency() { return workers_or(OPENAI_MAX_CONCURRENCY, 4); }

}  // namespace vorlane::config::env

namespace vorlane::config::gpu {

// Unset is off, and so is any other word, such as "on".
bool truthy(std::string_view name) {
    const auto raw = env::get(name);
    if (!raw) return false;
    return env::parse_flag(*raw);
}

}  // namespace vorlane::config::gpu
