/*
 * Prepares a plan's captions and text overlays for the ASS writers. Captions become pages cut to
 * the caption's time range and go through caption_document as one document. Overlays are grouped
 * by font folder, one document per folder, because each document is returned with a single fonts
 * directory. overlay_font is the step before both: it supplies the font name and folder, and the
 * bytes used for measuring.
 */
#include "pipeline/captions/export.h"

#include "pipeline/captions/emit.h"
#include "pipeline/captions/font_choice.h"
#include "pipeline/captions/lines.h"
#include "pipeline/captions/primitives.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace vorlane::pipeline::captions::export_ {
namespace {

// Above the block box layer, so within one document no overlay's box hides another overlay's text.
constexpr std::uint8_t kTextLayer = 1;

std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
    // An unreadable file gives no bytes instead of an error, and the text is then measured with
    // default metrics. An empty file gives an empty vector, not an absent one.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace

OverlayFont overlay_font(std::string_view family, std::uint32_t weight, const std::filesystem::path& builtin_dir,
                         const std::filesystem::path& user_dir) {
    ResolvedFont resolved = resolve_font(family, weight, builtin_dir, user_dir);
    OverlayFont font{.font_name = std::move(resolved.font_name), .fonts_dir = std::move(resolved.fonts_dir)};
    // Only the name and folder were moved out of resolved, so its path can still be read here.
    if (resolved.path) font.bytes = read_file(*resolved.path);
    return font;
}

std::optional<std::string> build_export_caption_ass(const domain::plan::PlanCaption& caption,
                                                    const OverlayFont& font, std::uint32_t width,
                                                    std::uint32_t height) {
    std::vector<emit::CaptionPage> pages;
    for (const domain::plan::PlanPage& page : caption.pages) {
        if (page.words.empty()) continue;
        // A page outside the caption's range ends up with its end before its start, for example
        // 5200 to 5000 when the caption ends at 5000, and caption_document drops it. Words keep
        // their own times and are limited there.
        emit::CaptionPage out{.start_ms = std::max(page.start_ms, caption.tl_start_ms),
                              .end_ms = std::min(page.end_ms, caption.tl_end_ms)};
        for (const domain::plan::PlanWord& word : page.words)
            out.words.push_back(emit::CaptionWord{word.text, word.start_ms, word.end_ms});
        pages.push_back(std::move(out));
    }
    return emit::caption_document(pages, caption.style, {caption.x, caption.y, caption.size}, font.font_name,
                                  font.bytes, width, height);
}

std::vector<std::pair<std::string, std::filesystem::path>> build_export_text_docs(
    const std::vector<std::pair<domain::plan::PlanText, OverlayFont>>& texts, std::uint32_t width,
    std::uint32_t height) {
    // Distinct folders in order of first use, which also sets the order of the returned documents.
    std::vector<std::filesystem::path> dirs;
    for (const auto& [text, font] : texts)
        if (std::find(dirs.begin(), dirs.end(), font.fonts_dir) == dirs.end()) dirs.push_back(font.fonts_dir);

    std::vector<std::pair<std::string, std::filesystem::path>> docs;
    for (const std::filesystem::path& dir : dirs) {
        std::string styles;
        std::string events;
        // n counts over all texts, not just this folder's, so the style names built from it are
        // unique; skipped texts merely leave gaps in the numbering.
        for (std::size_t n = 0; n < texts.size(); ++n) {
            const auto& [text, font] = texts[n];
            if (font.fonts_dir != dir) continue;
            if (text.tl_end_ms <= text.tl_start_ms) continue;

            const TextMetrics m =
                text_metrics(metrics::FontMetrics::parse(font.bytes), text.style, text.size, width, height);
            const std::vector<std::string> lines =
                overlay_lines(text.content, text.style, m.font, m.size_px, m.spacing_px, width);
            // Also true for an empty list, so a text with nothing to draw adds neither style rows
            // nor a bare box.
            if (std::all_of(lines.begin(), lines.end(), [](const std::string& l) { return l.empty(); })) continue;

            const std::int64_t x_px = primitives::round_px(text.x * width);
            const std::int64_t y_px = primitives::round_px(text.y * height);
            const std::string index = std::to_string(n);
            if (text.style.box) {
                styles += style::box_style_row("B" + index, font.font_name, *text.style.box, m);
                // Receives the blank lines too, so the box height matches the line positions
                // below.
                emit::block_box_event(events, "B" + index, lines, text.style, m, x_px, y_px, text.tl_start_ms,
                                      text.tl_end_ms);
            }
            styles += style::style_row("T" + index, font.font_name, text.style, m);

            for (std::size_t i = 0; i < lines.size(); ++i) {
                // A blank line gets no event but still counts in lines.size(): with an empty
                // middle line out of three, the outer two keep their places.
                if (lines[i].empty()) continue;
                const std::int64_t y_i = emit::line_centre(y_px, m.size_px, lines.size(), i);
                primitives::push_event(events, kTextLayer, "T" + index, text.tl_start_ms, text.tl_end_ms,
                                       emit::event_prefix(text.style, m, x_px, y_i, {x_px, y_px}), lines[i]);
            }
        }
        // When every text of a folder was skipped there is no document for it, so the result can
        // be shorter than the folder list.
        if (events.empty()) continue;
        docs.emplace_back(primitives::header(width, height) + styles + std::string(primitives::kEventsHeader) + events,
                          dir);
    }
    return docs;
}

}  // namespace vorlane::pipeline::captions::export_
