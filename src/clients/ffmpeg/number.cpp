/*
 * Reads numbers with std::from_chars, which ignores the locale. Both readers take a leading sign
 * off themselves, since from_chars refuses "+", and then accept the text only if it was consumed
 * to its last character.
 */
#include "clients/ffmpeg/number.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace vorlane::clients::ffmpeg {

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> parse_f64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars would take a second "-" of its own.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Checked before `ec` because an out-of-range number is still consumed whole, while text that
    // is no number stops at its start.
    if (end != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // An underflow reads as 0, an overflow as infinity.
        const std::size_t e = text.find_first_of("eE");
        // from_chars leaves `value` untouched here, so the text decides: "1e-400" gives 0 and
        // "1e400" infinity. Without an exponent, a whole part of only zeros means too small.
        const bool underflow = e != std::string_view::npos
                                   ? e + 1 < text.size() && text[e + 1] == '-'
                                   : text.substr(0, text.find('.')).find_first_not_of('0') == std::string_view::npos;
        value = underflow ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc{}) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace vorlane::clients::ffmpeg
