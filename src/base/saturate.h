#pragma once
// Time arithmetic on int64 milliseconds that stops at the limits instead of
// wrapping: ranges come from the page and from stored files, and an end near
// the 64-bit maximum must not turn into a negative count or an endless step.

#include <cstdint>
#include <limits>

namespace vorlane::sat {

inline constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

constexpr std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
    return r;
}

constexpr std::int64_t sub(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMax : kMin;
    return r;
}

// Counts and sizes (bytes, tokens) that stop at the largest value.
constexpr std::uint64_t add_unsigned(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// ceil(a / b) for b > 0, without forming a + b - 1.
constexpr std::int64_t ceil_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b > 0) ? q + 1 : q;
}

}  // namespace vorlane::sat
