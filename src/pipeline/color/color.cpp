/*
 * Looks a grade name up in a fixed table by linear search and returns a copy of its FFmpeg filter
 * text.
 */
#include "pipeline/color/color.h"

#include <array>
#include <utility>

namespace vorlane::pipeline::color {

std::optional<std::string> grade_filter(std::string_view name) {
    // Filters joined by a comma run left to right, so channels are mixed before eq adjusts them.
    // The "warm" red weights sum to 1.098 and the blue ones to 0.983, which tints neutral grey
    // towards red.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kGrades{{
        {"vivid", "eq=saturation=1.6:contrast=1.08"},
        {"faded", "eq=contrast=0.82:brightness=0.07:saturation=0.82"},
        {"dramatic", "eq=contrast=1.3:brightness=-0.015:saturation=0.9"},
        {"bw", "eq=saturation=0:contrast=1.12"},
        {"noir", "eq=saturation=0:contrast=1.5:brightness=-0.04"},
        {"warm",
         "colorchannelmixer=rr=0.830:rg=0.215:rb=0.053:gr=0.098:gg=0.912:gb=0.047:br=0.076:bg=0.150:bb=0.757,"
         "eq=saturation=1.4:brightness=0.015"},
        {"vintage",
         "colorchannelmixer=rr=0.757:rg=0.308:rb=0.076:gr=0.140:gg=0.874:gb=0.067:br=0.109:bg=0.214:bb=0.652,"
         "eq=contrast=0.9:brightness=0.04:saturation=1.15"},
    }};
    for (const auto& [grade, filter] : kGrades)
        if (grade == name) return std::string(filter);
    return std::nullopt;
}

}  // namespace vorlane::pipeline::color
