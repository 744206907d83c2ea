#pragma once
// How numbers and local paths are written into ffmpeg argument texts.
//
// Local paths reach ffmpeg and ffprobe only in absolute form: a relative path
// is joined to the current folder, so that no path can read as an option
// ("-i" ... "-report") or as a protocol ("concat:", "http:" before the first
// "/"). Absolute paths start with "/", which settles both.

#include <string>
#include <string_view>

namespace vorlane::clients::ffmpeg {

// Seconds with exactly three decimals: 12.5 -> "12.500". Every "-ss" and
// "-t" value and every time inside a filter graph is written this way.
std::string seconds_text(double seconds);

// The shortest decimal that reads back as the same value, never with an
// exponent, and without a fractional part when the value is whole:
// 2.0 -> "2", 0.3 -> "0.3". Frame rates and thresholds in filter texts.
std::string plain_number(double value);
std::string plain_number(float value);

// `path` as ffmpeg must receive it: unchanged when it starts with "/" or is
// empty (ffmpeg then reports it), else joined to the current folder ("./"
// in front when the current folder cannot be read). Reads no file.
std::string local_path(const std::string& path);

// A local path made safe inside a filter argument such as
// "movie=filename=…" or "ass=filename=…:fontsdir=…": made absolute, then
// escaped for the option parser (a backslash before each "\", "'" and ":")
// and quoted for the graph parser (wrapped in single quotes, each "'" written
// as the four characters '\''). ffmpeg unescapes both levels and opens the
// path unchanged, whatever characters it holds.
std::string escape_filter_path(const std::string& path);

}  // namespace vorlane::clients::ffmpeg
