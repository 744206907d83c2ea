#pragma once
// Readers of what ffmpeg prints. Each is pure and never fails: a line that
// does not match is simply not one of the lines sought.

#include <set>
#include <string>
#include <string_view>

namespace vorlane::clients::ffmpeg {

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
