#pragma once
// Readers of what ffmpeg prints. Each is pure and never fails: a line that
// does not match is simply not one of the lines sought.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vorlane::clients::ffmpeg {

// The position of an "out_time_us=N" line of a run with "-progress pipe:1",
// in microseconds. The line and the value may carry white space around them;
// the value is decimal digits with an optional leading "+" and must fit in
// 64 bits. Anything else ("N/A", a negative value, "out_time=") gives nothing.
std::optional<std::uint64_t> parse_progress_us(std::string_view line);

// The frame time of a showinfo line of the scene detection, in whole
// milliseconds rounded down: the run of digits and points right after the
// first "pts_time:" (so "1.5e3" reads as 1.5 and a negative time as nothing).
std::optional<std::int64_t> parse_scene_time(std::string_view line);

// The value after "mean_volume:" of a volumedetect line, in dB: the next word
// read as a decimal or exponent number, or "inf"/"nan" in any case with an
// optional sign (silence prints "-inf dB").
std::optional<double> parse_mean_volume(std::string_view line);

// Encoder names of `ffmpeg -hide_banner -encoders` output: the second word of
// every line whose first word is a 6-character capability column starting
// with V, A or S. The legend lines contribute "=", which does no harm since
// the set is only asked for real encoder names.
std::set<std::string> parse_encoders(std::string_view output);

// Filter names of `ffmpeg -hide_banner -filters` output: the word right
// before the first word containing "->" (the in->out column), when that word
// is not the first of its line.
std::set<std::string> parse_filters(std::string_view output);

}  // namespace vorlane::clients::ffmpeg
