#pragma once
// The ASS documents a clip render burns in: the caption track
// ("caption.ass") and the free text overlays ("texts-{n}.ass", one document
// per fonts directory, since each burn filter names one directory). Fonts
// come resolved by the caller, so building the documents reads no file.
//
// The module is `export_` because `export` is a keyword.

#include "domain/plan_layers.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlane::pipeline::captions::export_ {

struct OverlayFont {
    std::string font_name;                          // for the style rows
    std::filesystem::path fonts_dir;                // handed to the burn filter
    std::optional<std::vector<std::uint8_t>> bytes; // the font file, when one was found and read
};

// The font of a style's family and weight: resolved among the built-in and
// the user's fonts; the chosen file is read, and a read failure leaves the
// bytes absent (the text is then measured with default metrics).
OverlayFont overlay_font(std::string_view family, std::uint32_t weight, const std::filesystem::path& builtin_dir,
                         const std::filesystem::path& user_dir);

// The caption document of the track, pages clipped to the track's span;
// none when nothing is left to draw.
std::optional<std::string> build_export_caption_ass(const domain::plan::PlanCaption& caption,
                                                    const OverlayFont& font, std::uint32_t width,
                                                    std::uint32_t height);

// One document per fonts directory, in the order the directories first
// occur among the texts; style names carry each text's index in the whole
// list ("T3", "B3"). Texts without duration or visible lines are skipped,
// and a directory left without events gets no document.
std::vector<std::pair<std::string, std::filesystem::path>> build_export_text_docs(
    const std::vector<std::pair<domain::plan::PlanText, OverlayFont>>& texts, std::uint32_t width,
    std::uint32_t height);

}  // namespace vorlane::pipeline::captions::export_
