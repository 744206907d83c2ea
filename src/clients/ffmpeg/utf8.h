#pragma once
// Unicode helpers for reading what external tools print: their output is
// usually UTF-8 but nothing guarantees it, so it is decoded lossily.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::clients::ffmpeg {

// The text with every byte that does not belong to a valid UTF-8 sequence
// replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Unicode White_Space.
bool is_white_space(std::uint32_t code_point);

// `text` without white space at either end. A byte that is not valid UTF-8
// counts as a non-space character here and in words_of.
std::string_view trim_white_space(std::string_view text);

// The words of a line, split at runs of white space.
std::vector<std::string_view> words_of(std::string_view line);

// The number of Unicode scalar values of valid UTF-8.
std::size_t char_count(std::string_view text);

// The byte length of the first `count` scalar values of valid UTF-8 (the
// whole length when it has fewer).
std::size_t prefix_bytes(std::string_view text, std::size_t count);

}  // namespace vorlane::clients::ffmpeg
