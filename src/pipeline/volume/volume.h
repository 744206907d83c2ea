#pragma once
// The gain filter of a sound (speech, music bed, b-roll sound): a base gain
// plus a curve through volume points, linear in dB between the points and
// flat outside them.

#include <string>
#include <utility>
#include <vector>

namespace vorlane::pipeline::volume {

// (time in seconds on the sound's own timeline, gain in dB)
using Point = std::pair<double, double>;

// "volume=...dB" for a constant gain, else a per-frame expression. Points
// closer than a nanosecond to the previous kept point replace it.
std::string volume_filter(std::vector<Point> points, double base_db);

}  // namespace vorlane::pipeline::volume
