#pragma once
// Small Unicode text helpers of the error module (classification and the
// support-log scrubber). Invalid UTF-8 bytes are passed through one by one.

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlane::error::detail {

// Decodes the code point at `pos`; `len` receives its length in bytes (1 for
// an invalid byte, which decodes as that byte's value with `valid` false).
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& len, bool* valid = nullptr);

// Unicode lower-casing of every code point.
std::string to_lower(std::string_view text);

// Removes Unicode white space at both ends.
std::string_view trim(std::string_view text);

bool is_unicode_upper(char32_t cp);
// A Unicode letter or number (any of the L and N categories).
bool is_letter_or_number(char32_t cp);

// The number of code points.
std::size_t char_count(std::string_view text);

// True when `text` contains any of `needles`.
template <class List>
bool contains_any(std::string_view text, const List& needles) {
    for (std::string_view n : needles) {
        if (text.find(n) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace vorlane::error::detail
