/*
 * Measures how loud the speech is in the chosen ranges of an envelope and derives the gain that
 * puts a song the wanted distance below it.
 */
#include "pipeline/music/music.h"

#include <algorithm>
#include <vector>

#include "config/env.h"

namespace vorlane::pipeline::music {

double bed_db() { return config::env::music_bed_db(); }

std::optional<double> speech_rms_db(std::span<const float> levels, std::uint32_t window_ms,
                                    std::span<const std::pair<std::int64_t, std::int64_t>> ranges) {
    // A window length of 0 becomes 1, as it is a divisor below.
    const std::int64_t w = window_ms <= 1 ? 1 : window_ms;
    const auto count = static_cast<std::int64_t>(levels.size());
    std::vector<float> picked;
    for (const auto& [s, e] : ranges) {
        // Partly covered windows count: at 50 ms, 120..210 takes windows 2, 3 and 4. Overlapping
        // ranges add a shared window once per range.
        const std::int64_t first = std::max<std::int64_t>(s / w, 0);
        const std::int64_t last = std::min(std::max<std::int64_t>((e + w - 1) / w, 0), count);
        for (std::int64_t i = first; i < last; ++i) picked.push_back(levels[static_cast<std::size_t>(i)]);
    }
    if (picked.empty()) return std::nullopt;
    std::sort(picked.begin(), picked.end());
    return static_cast<double>(picked[picked.size() / 2]);
}

double gain_db(std::optional<double> speech_db, double bed, std::optional<double> song_db) {
    if (!speech_db || !song_db) return -25;
    // Speech at -20, a bed distance of 18 and a song at -10 give -28 dB.
    return std::clamp(*speech_db - bed - *song_db, -40.0, 6.0);
}

}  // namespace vorlane::pipeline::music
