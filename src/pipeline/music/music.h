#pragma once
// The level of a music bed under speech: the speech level of a clip's source
// ranges from the loudness envelope, the configured distance of the bed below
// it, and the gain rule that puts a song of a measured level there.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace vorlane::pipeline::music {

// How far below the speech a bed sits, in dB: VORLANE_MUSIC_BED_DB kept
// within 6..40, 18 when unset or unreadable.
double bed_db();

// The upper median of the envelope's window levels that the ranges
// ([start_ms, end_ms] of the source) touch; none when they touch none.
std::optional<double> speech_rms_db(std::span<const float> levels, std::uint32_t window_ms,
                                    std::span<const std::pair<std::int64_t, std::int64_t>> ranges);

// clamp(speech - bed - song, -40, 6) dB, or -25 when either level is unknown.
double gain_db(std::optional<double> speech_db, double bed_db, std::optional<double> song_db);

}  // namespace vorlane::pipeline::music
