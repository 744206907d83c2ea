#pragma once
// Which font file draws a caption or overlay font family: the family is
// looked up among the built-in and the user's fonts, and the static face
// nearest to the requested weight is chosen.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane::pipeline::captions {

struct ResolvedFont {
    std::string font_name;                      // the name written into the ASS style rows
    std::filesystem::path fonts_dir;            // the burn filter's fonts directory
    std::optional<std::filesystem::path> path;  // the chosen file, when the family was found
    bool operator==(const ResolvedFont&) const = default;
};

// Never fails: a family that is not found keeps its name and the built-in
// directory, and the renderer resolves the name itself.
ResolvedFont resolve_font(std::string_view family, std::uint32_t weight, const std::filesystem::path& builtin_dir,
                          const std::filesystem::path& user_dir);

}  // namespace vorlane::pipeline::captions
