/*
 * Breaks overlay text into lines before the renderer sees it. overlay_lines splits the content at
 * line feeds, cleans and upper-cases each paragraph, then hands its words to wrap, which fills
 * lines greedily by measured width. Both work in pixels, obtained by multiplying em advances by
 * the font size.
 */
#include "pipeline/captions/lines.h"

#include "base/text.h"
#include "pipeline/captions/text_clean.h"

namespace vorlane::pipeline::captions {

// Overlay text may use this share of the output width.
constexpr double kMaxLineShare = 0.88;

std::vector<std::string> wrap(const std::vector<std::string>& words, const metrics::FontMetrics& font,
                              double size_px, double space_px, double max_px) {
    std::vector<std::string> lines;
    if (words.empty()) return lines;
    std::string line = words.front();
    double line_px = size_px * font.advance(words.front());
    for (std::size_t i = 1; i < words.size(); ++i) {
        const double w = size_px * font.advance(words[i]);
        // A line that fits exactly stays whole: with a limit of 100, a line of 60, a space of 5
        // and a word of 35 join, while a word of 36 starts a new line.
        if (space_px + line_px + w > max_px) {
            lines.push_back(std::move(line));
            line = words[i];
            line_px = w;
        } else {
            line += ' ';
            line += words[i];
            line_px += space_px + w;
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

std::vector<std::string> overlay_lines(std::string_view content, const domain::TextStyle& style,
                                       const metrics::FontMetrics& font, double size_px, double spacing_px,
                                       std::uint32_t width) {
    const double space_px = size_px * font.advance(" ") + spacing_px;
    const double max_px = kMaxLineShare * width;
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (true) {
        // begin never exceeds the content size, so after a trailing line feed substr yields an
        // empty view.
        const std::size_t end = content.find('\n', begin);
        const std::string_view paragraph =
            content.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
        std::string cleaned = event_text(paragraph);
        // Upper-casing comes before measuring because capitals have other widths.
        if (style.uppercase) cleaned = to_upper(cleaned);
        std::vector<std::string> words;
        for (std::string_view w : text::words(cleaned)) words.emplace_back(w);
        if (words.empty()) {
            lines.emplace_back();
        } else {
            for (std::string& line : wrap(words, font, size_px, space_px, max_px)) lines.push_back(std::move(line));
        }
        if (end == std::string_view::npos) break;
        begin = end + 1;
    }
    return lines;
}

}  // namespace vorlane::pipeline::captions
