#pragma once
// Numbers as the filter texts of the render write them: a fixed count of
// decimals, correctly rounded from the double's exact value.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace vorlane::pipeline::expr {

inline std::string fixed(double value, int decimals) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec != std::errc{}) return "0";
    return std::string(buf, end);
}

// The value with its lowest bit cleared: the even number at or below it.
constexpr std::int64_t even(std::int64_t v) { return v & ~std::int64_t{1}; }

// Rounded half away from zero to a whole number (saturating at the 64-bit
// range; not a number gives 0).
inline std::int64_t round_i64(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r >= 9.2e18) return INT64_MAX;
    if (r <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(r);
}

inline std::int64_t trunc_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(v);
}

}  // namespace vorlane::pipeline::expr
