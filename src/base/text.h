#pragma once
// Unicode text helpers shared by every area: UTF-8 decoding and validation,
// lossy conversion, white space and trimming, lower-casing, character counts.
//
// Text is UTF-8 in std::string / std::string_view. Functions that meet a byte
// that does not belong to a well-formed sequence treat it as one character of
// its own that is neither white space nor a letter, and pass it through
// unchanged (lossy() replaces it).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::text {

// The Unicode replacement character U+FFFD in UTF-8.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence starting at text[at], or 0 when
// there is none. `bad` receives the length of the maximal ill-formed part
// that one U+FFFD replaces (at least 1) when 0 is returned.
std::size_t sequence(std::string_view text, std::size_t at, std::size_t& bad);

struct Decoded {
    char32_t code_point = 0;  // U+FFFD for a byte that begins no sequence
    std::size_t length = 1;   // bytes taken, at least 1
    bool valid = false;       // false for a byte that begins no sequence
};

// Decodes the character at text[at] (at < text.size()).
Decoded decode_at(std::string_view text, std::size_t at);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates
// or values above U+10FFFF).
bool valid_utf8(std::string_view bytes);

// The text with every maximal ill-formed part replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// The lossy text with every character for which `which` holds replaced by
// `with`.
std::string replace_chars(std::string_view bytes, const std::function<bool(char32_t)>& which,
                          std::string_view with);

// Unicode White_Space.
bool is_white_space(char32_t code_point);

// `text` without white space at either end.
std::string_view trim(std::string_view text);

// The words of a line, split at runs of white space.
std::vector<std::string_view> words(std::string_view line);

// The number of characters (Unicode scalar values; a stray byte counts one).
std::size_t char_count(std::string_view text);

// The byte length of the first `count` characters (the whole length when the
// text has fewer).
std::size_t prefix_bytes(std::string_view text, std::size_t count);

// The byte length of the longest run of whole characters from the start
// that has at most `limit` bytes.
std::size_t prefix_within(std::string_view text, std::size_t limit);

// Unicode simple lower-casing of every character.
std::string to_lower(std::string_view text);

// ASCII letters lower-cased, every other byte unchanged.
std::string ascii_lower(std::string_view text);

// Unicode general category Lu.
bool is_upper(char32_t code_point);

// A Unicode letter or number (any of the L and N categories).
bool is_letter_or_number(char32_t code_point);

}  // namespace vorlane::text
