/*
 * Turns a family and weight into the name, directory and file that the burn filter needs, with
 * fallbacks at each step so that there is always an answer.
 */
#include "pipeline/captions/font_choice.h"

#include "config/fonts.h"

#include <cstdlib>

namespace vorlane::pipeline::captions {

ResolvedFont resolve_font(std::string_view family, std::uint32_t weight, const std::filesystem::path& builtin_dir,
                          const std::filesystem::path& user_dir) {
    auto found = config::fonts::find_family(family, builtin_dir, user_dir);
    if (!found) return ResolvedFont{.font_name = std::string(family), .fonts_dir = builtin_dir};

    const config::fonts::FontFace* best = nullptr;
    std::int64_t best_distance = 0;
    for (const auto& face : found->faces) {
        if (face.wght_range) continue;  // a variable face
        // Subtracting in signed 64 bits keeps 400 - 700 at -300 instead of wrapping.
        const std::int64_t distance = std::llabs(std::int64_t{face.weight} - std::int64_t{weight});
        // The strict comparison keeps the earlier face on a tie: for 500, faces 400 and 600 are
        // equally far.
        if (!best || distance < best_distance) {
            best = &face;
            best_distance = distance;
        }
    }
    // Without a static face, the family's own path and name are used.
    const std::filesystem::path& file = best ? best->path : found->path;
    std::filesystem::path dir = file.parent_path();
    if (dir.empty()) dir = builtin_dir;
    std::string name = best && best->full_name ? *best->full_name : found->family;
    return ResolvedFont{.font_name = std::move(name), .fonts_dir = std::move(dir), .path = file};
}

}  // namespace vorlane::pipeline::captions
