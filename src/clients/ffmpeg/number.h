#pragma once
// Strict readers of the numbers that ffmpeg and ffprobe print. Nothing is
// trimmed; a text is a number only when all of it is.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorlane::clients::ffmpeg {

// An unsigned 64-bit decimal: an optional "+", then one or more ASCII
// digits. A sign alone, "-", any other character or an overflow: nothing.
std::optional<std::uint64_t> parse_u64(std::string_view text);

// A 64-bit float in decimal or exponent notation ("1.", ".5", "1e-3"), or
// "inf", "infinity" or "nan" in any letter case, each with an optional sign.
// A value beyond the range of a double reads as infinity (or 0 when it is
// too small).
std::optional<double> parse_f64(std::string_view text);

}  // namespace vorlane::clients::ffmpeg
