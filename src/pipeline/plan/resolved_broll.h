#pragma once
// A b-roll asset of a job as the render stage resolved it: its file, size,
// sound and kind. Plan building reads the size, the muted flag and the kind;
// rendering reads the rest.

#include <cstdint>
#include <optional>
#include <string>

namespace vorlane::pipeline::plan {

enum class BrollKind : std::uint8_t { StillImage = 0, AnimatedGif = 1, Footage = 2 };

struct ResolvedBroll {
    std::optional<double> song_db;  // mean level of its sound, when measured
    std::string path;
    std::uint32_t width = 2;        // pixels, at least 2
    std::uint32_t height = 2;
    bool muted = true;
    bool has_sound = false;
    BrollKind kind = BrollKind::Footage;

    bool operator==(const ResolvedBroll&) const = default;
};

}  // namespace vorlane::pipeline::plan
